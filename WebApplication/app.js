// View-model of the Zenbar Cloud dashboard (index.html). Every request goes to
// the plug-in's REST API, relative to this page: /plugins/zenbar-cloud/app/
// reaches /plugins/zenbar-cloud/api/ through "../api/".

// A test whose answer arrives after the administrator started another test,
// or changed what was tested, must not change the state any more: each test
// takes a new number, and only the answer of the latest one counts.
var latestConnectionTest = 0;

// The status is read again every 2 s while the page is visible. A slow answer
// must not overwrite a newer one: answers older than the last applied are
// dropped. Only the latest round of polling schedules the next one, so that
// hiding and showing the page never leaves two rounds running.
var STATUS_POLL_INTERVAL = 2000;
var STATUS_TIMEOUT = 10000;
var statusPollTimer = null;
var statusPollRound = 0;
var statusRequests = 0;
var statusApplied = 0;
var failuresRequests = 0;
var failuresApplied = 0;

// Successive readings of "InstancesSuccess" ({time, count}), over the last
// minute, from which the transfer rate is computed.
var RATE_WINDOW = 60000;
var successSamples = [];

// The action that the confirmation dialog runs when the administrator agrees,
// the one it runs when the dialog closes otherwise, and the element that had
// the focus when it opened, which gets it back when the dialog closes.
var pendingConfirmation = null;
var pendingCancellation = null;
var confirmationOpener = null;
// Whether the dialog has finished opening: Bootstrap ignores a request to
// close it while it fades in, so an answer given that early closes it once
// it is open.
var confirmationOpened = false;

// What the activity charts draw: one {time, success, pending} per status
// reading, over the last hour, oldest first. The polls come every 2 s, so at
// most about 1800 readings are kept; MAX_CHART_SAMPLES bounds them whatever
// the pace (a burst of "Refresh status" clicks).
var CHART_WINDOW = 3600000;
var CHART_MINUTES = 60;
var MAX_CHART_SAMPLES = 4000;
var chartSamples = [];

// The drawing area of each chart, in the units of its SVG viewBox
// (0 0 320 130).
var CHART_GEOMETRY = { left: 44, right: 312, top: 14, bottom: 100 };

var STATE_LABELS = {
  disconnected: 'Disconnected',
  paused: 'Paused',
  retrying: 'Retrying',
  sending: 'Sending',
  idle: 'Idle'
};

// The states of the verification of the delivered instances ("Verification").
var VERIFICATION_LABELS = {
  Running: 'running',
  Done: 'done',
  Stopped: 'stopped',
  Failed: 'failed'
};

// The options as the dashboard shows them, by their status member.
var OPTION_FIELDS = {
  AutomatedRouting: 'formAutomatedRouting',
  AutomatedDeletion: 'formAutomatedDeletion',
  AutomatedRecovery: 'formAutomatedRecovery'
};

function PostJson(uri, body, dataType) {
  return $.ajax({
    type: 'POST',
    url: uri,
    data: JSON.stringify(body),
    contentType: 'application/json',
    dataType: dataType
  });
}

// One sentence for a request that failed: the details of the host's error
// answer, else its message, with the HTTP status.
function DescribeFailedRequest(request) {
  if (request.status === 0) {
    return 'Velkarn did not answer.';
  }
  var text = '';
  try {
    var answer = JSON.parse(request.responseText);
    if (answer !== null && typeof answer === 'object') {
      if (typeof answer.Details === 'string' && answer.Details != '') {
        text = answer.Details;
      } else if (typeof answer.Message === 'string') {
        text = answer.Message;
      }
    }
  } catch (error) {
    // Not JSON: the status says enough.
  }
  return (text != '' ? text + ' (HTTP ' + request.status + ').' : 'HTTP ' + request.status + '.');
}

// Instances per minute between the oldest and the newest sample of the last
// minute; null until two readings at least one second apart exist.
function ComputeRate(samples) {
  if (samples.length < 2) {
    return null;
  }
  var first = samples[0];
  var last = samples[samples.length - 1];
  var span = last.time - first.time;
  if (span < 1000) {
    return null;
  }
  var rate = (last.count - first.count) * 60000 / span;
  return (rate < 10 ? Math.round(rate * 10) / 10 : Math.round(rate));
}

// Appends a status reading and forgets those older than the chart window;
// returns the array.
function RecordChartSample(samples, sample) {
  samples.push(sample);
  var oldest = sample.time - CHART_WINDOW;
  var drop = 0;
  while (drop < samples.length && samples[drop].time < oldest) {
    drop++;
  }
  drop = Math.max(drop, samples.length - MAX_CHART_SAMPLES);
  if (drop > 0) {
    samples.splice(0, drop);
  }
  return samples;
}

function CountText(count, singular, plural) {
  return count + ' ' + (count === 1 ? singular : plural);
}

// The two charts of the last hour, from the readings: the instances sent in
// each of the last 60 minutes (bars, the newest on the right) and the queue
// length at each reading (a line), with their scales and a sentence each
// that says what they show.
function BuildCharts(samples, now) {
  var g = CHART_GEOMETRY;
  var width = g.right - g.left;
  var height = g.bottom - g.top;

  var perMinute = [];
  for (var i = 0; i < CHART_MINUTES; i++) {
    perMinute.push(0);
  }
  for (var k = 1; k < samples.length; k++) {
    var sent = samples[k].success - samples[k - 1].success;
    if (sent < 0) {
      sent = samples[k].success;  // the host restarted: its counters began again
    }
    var minutesAgo = Math.floor((now - samples[k].time) / 60000);
    if (minutesAgo >= 0 && minutesAgo < CHART_MINUTES) {
      perMinute[CHART_MINUTES - 1 - minutesAgo] += sent;
    }
  }
  var sentMax = Math.max.apply(null, perMinute);
  var sentScale = Math.max(sentMax, 1);
  var barWidth = width / CHART_MINUTES;
  var bars = [];
  perMinute.forEach(function (count, index) {
    if (count > 0) {
      var barHeight = count / sentScale * height;
      bars.push({ key: index, x: g.left + index * barWidth, y: g.bottom - barHeight,
                  width: Math.max(barWidth - 1, 1), height: barHeight });
    }
  });
  var sentTotal = perMinute.reduce(function (a, b) { return a + b; }, 0);

  var queueMax = 0;
  var points = samples.filter(function (sample) {
    return now - sample.time <= CHART_WINDOW;
  }).map(function (sample) {
    queueMax = Math.max(queueMax, sample.pending);
    return sample;
  });
  var queueScale = Math.max(queueMax, 1);
  var line = points.map(function (sample) {
    var x = g.right - (now - sample.time) / CHART_WINDOW * width;
    var y = g.bottom - sample.pending / queueScale * height;
    return x.toFixed(1) + ',' + y.toFixed(1);
  }).join(' ');
  var queueNow = samples.length > 0 ? samples[samples.length - 1].pending : 0;

  var span = samples.length > 0 ? Math.max(1, Math.round((now - samples[0].time) / 60000)) : 0;
  var covered = (span >= CHART_MINUTES ? 'the last hour' : 'the last ' + CountText(span, 'minute', 'minutes') +
                 ' (since this page was opened)');

  return {
    bars: bars,
    sentScale: sentScale,
    sentSummary: 'Instances sent per minute over ' + covered + ': ' + CountText(sentTotal, 'instance', 'instances') +
      ' in all, at most ' + sentMax + ' in one minute, ' + perMinute[CHART_MINUTES - 1] + ' in the last minute.',
    queueLine: line,
    queueScale: queueScale,
    queueSummary: 'Queue length over ' + covered + ': ' + CountText(queueNow, 'instance', 'instances') +
      ' waiting now, at most ' + queueMax + '.'
  };
}

// "2026-12-13T20:04:05Z" as the browser's local time with its zone:
// "2026-12-13 21:04:05 CET", or "... UTC+05:30" where the browser knows no
// abbreviation for the zone. Any other text is shown as it is.
function FormatLocalTime(text) {
  if (typeof text !== 'string' || !/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/.test(text)) {
    return text;
  }
  var date = new Date(text);
  if (isNaN(date.getTime())) {
    return text;
  }
  function Two(value) {
    return (value < 10 ? '0' : '') + value;
  }
  return date.getFullYear() + '-' + Two(date.getMonth() + 1) + '-' + Two(date.getDate()) + ' ' +
    Two(date.getHours()) + ':' + Two(date.getMinutes()) + ':' + Two(date.getSeconds()) + ' ' + ZoneName(date);
}

function ZoneName(date) {
  var name = '';
  try {
    var parts = new Intl.DateTimeFormat(undefined, { timeZoneName: 'short' }).formatToParts(date);
    parts.forEach(function (part) {
      if (part.type === 'timeZoneName') {
        name = part.value;
      }
    });
  } catch (error) {
    // No Intl support: the offset says it.
  }
  if (/^[A-Z]{2,5}$/.test(name)) {
    return name;
  }
  var offset = -date.getTimezoneOffset();
  var absolute = Math.abs(offset);
  return 'UTC' + (offset < 0 ? '-' : '+') + (absolute < 600 ? '0' : '') + Math.floor(absolute / 60) + ':' +
    (absolute % 60 < 10 ? '0' : '') + (absolute % 60);
}

// The elements of a dialog that Tab reaches, in order.
function FocusableElements(container) {
  return $(container).find('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])')
    .filter(':visible').not(':disabled').toArray();
}

// The sections of the page, as the side bar and the phone-width menu list
// them.
var SECTIONS = [
  { id: 'destination', icon: 'fa-cloud-upload', title: 'Destination' },
  { id: 'options', icon: 'fa-sliders', title: 'Options' },
  { id: 'actions', icon: 'fa-cogs', title: 'Actions' },
  { id: 'status', icon: 'fa-tachometer', title: 'Status' },
  { id: 'deidentification', icon: 'fa-user-secret', title: 'De-identification' }
];

// What each de-identification option keeps, as the dashboard says it; an
// option the plug-in lists without a label here shows its name.
// The preview's pick list offers this many of the host's instances; any
// other can be typed.
var MAX_PICKED_INSTANCES = 500;

var DEIDENTIFICATION_OPTION_LABELS = {
  RetainLongitudinalFullDates: 'Dates and times, unchanged',
  RetainLongitudinalModifiedDates: 'Dates, shifted back by a number of days of each patient (times unchanged)',
  RetainPatientCharacteristics: 'Patient characteristics (age, sex, size, weight...)',
  RetainDeviceIdentity: 'Identity of the devices',
  RetainInstitutionIdentity: 'Identity of the institution',
  RetainUids: 'Original UIDs'
};

// Dates are either kept or shifted: choosing one of these options drops the
// other.
var EXCLUSIVE_DATE_OPTIONS = ['RetainLongitudinalFullDates', 'RetainLongitudinalModifiedDates'];

// Why automatic removal together with de-identification asks first.
var NO_IDENTIFIABLE_COPY_TEXT =
  'With de-identification on, the destination only receives pseudonymised copies. Once the copy of a DICOM ' +
  'instance is sent, its original will be deleted from this Velkarn: no identifiable copy of it will be left ' +
  'anywhere, and only the key links the pseudonyms to the local studies that no longer exist.';

var app = new Vue({
  el: '#app',

  data: function () {
    return {
      sections: SECTIONS,
      status: {},
      availableParameters: {},
      availableDestinations: [],
      ready: false,
      testConnection: '',
      testConnectionError: '',
      testConnectionDetails: '',
      connectError: '',
      saveOptionsError: false,
      formDestination: '',
      formPartner: '',
      formArguments: {},
      formAutomatedRouting: false,
      formAutomatedDeletion: false,
      formAutomatedRecovery: false,
      // The options as the server held them at the last status load.
      serverOptions: null,
      failures: [],
      // The answer of the last retry or export of the failure list.
      failuresMessage: '',
      failuresMessageIsError: false,
      transferRate: null,
      charts: null,
      announcement: '',
      toastText: '',
      toastIsWarning: false,
      confirmation: { title: '', text: '', button: '' },
      // The settings as "../api/deidentification" last answered them (null
      // until loaded), and the form.
      deidentification: null,
      formDeidentificationEnabled: false,
      formDeidentificationOptions: [],
      formSendPossiblyBurnedIn: false,
      formImportKey: '',
      deidentificationError: '',
      // A key just made, shown once.
      newKey: '',
      // The preview of one stored instance: the identifier typed or picked,
      // the host's instances once listed (null before), the last answer.
      formPreviewInstance: '',
      storedInstances: null,
      storedInstancesTotal: 0,
      preview: null,
      previewError: ''
    };
  },

  computed: {
    // The parameters of the chosen destination: the primary one, else the
    // partner; undefined while none is chosen.
    formParameters: function () {
      if (this.formDestination != '') {
        return this.availableParameters[this.formDestination];
      } else if (this.formPartner != '') {
        return this.availableParameters[this.formPartner];
      } else {
        return undefined;
      }
    },

    // The parameters of the chosen destination that apply to the values
    // chosen so far: a field shown only for one value of a choice (such as
    // the password of one authentication method) is hidden for the others.
    visibleFormParameters: function () {
      var args = this.formArguments;
      return (this.formParameters || []).filter(function (parameter) {
        return !parameter.shownWhen || args[parameter.shownWhen.key] === parameter.shownWhen.value;
      });
    },

    primaryDestinations: function () {
      return this.availableDestinations.filter(function (destination) {
        return destination.primary;
      });
    },

    partnerDestinations: function () {
      return this.availableDestinations.filter(function (destination) {
        return !destination.primary;
      });
    },

    // The body of a test and of a connect: the typed values, and the key of
    // the chosen destination as "id".
    connectionRequest: function () {
      return $.extend({}, this.formArguments,
                      { id: (this.formDestination != '' ? this.formDestination : this.formPartner) });
    },

    connectionRequestText: function () {
      return JSON.stringify(this.connectionRequest);
    },

    // The members of the active server other than its description, which has
    // a row of its own.
    activeServerParameters: function () {
      var result = {};
      var server = this.status.ActiveServer;
      if (server) {
        Object.keys(server).forEach(function (name) {
          if (name != 'Description') {
            result[name] = server[name];
          }
        });
      }
      return result;
    },

    storedInstancesLabel: function () {
      if (this.storedInstances === null || this.storedInstances.length == 0) {
        return 'No instance is stored';
      }
      return this.storedInstancesTotal > this.storedInstances.length
        ? 'Choose one of the first ' + this.storedInstances.length + ' of ' + this.storedInstancesTotal + ' instances'
        : 'Choose one of ' + CountText(this.storedInstances.length, 'instance', 'instances');
    },

    deidentificationOptions: function () {
      var known = (this.deidentification !== null && $.isArray(this.deidentification.KnownOptions))
        ? this.deidentification.KnownOptions : [];
      return known.map(function (name) {
        return { name: name, id: 'form-deidentification-' + name,
                 label: DEIDENTIFICATION_OPTION_LABELS[name] || name };
      });
    },

    stateLabel: function () {
      return STATE_LABELS[this.status.State] || this.status.State;
    },

    verificationLabel: function () {
      return VERIFICATION_LABELS[this.status.Verification] || this.status.Verification;
    },

    // The instances that arrived while no destination was connected, which
    // only a replay sends; 0 while disconnected (a replay would not start).
    arrivedDisconnected: function () {
      var count = this.status.InstancesArrivedDisconnected;
      return (this.status.ActiveServer && typeof count === 'number') ? count : 0;
    },

    arrivedDisconnectedText: function () {
      var count = this.arrivedDisconnected;
      return CountText(count, 'DICOM instance', 'DICOM instances') +
        (count === 1 ? ' was' : ' were') + ' stored while no destination was connected, and ' +
        (count === 1 ? 'it has not been sent. It is' : 'they have not been sent. They are') +
        ' not sent automatically: "Replay" sends ' + (count === 1 ? 'it' : 'them') + ' now.';
    }
  },

  watch: {
    formDeidentificationOptions: function (options, previous) {
      var added = options.filter(function (name) {
        return previous.indexOf(name) < 0;
      });
      var dropped = EXCLUSIVE_DATE_OPTIONS.filter(function (name) {
        return added.indexOf(name) < 0 && added.some(function (other) {
          return EXCLUSIVE_DATE_OPTIONS.indexOf(other) >= 0;
        });
      });
      if (dropped.length > 0) {
        this.formDeidentificationOptions = options.filter(function (name) {
          return dropped.indexOf(name) < 0;
        });
      }
    },

    formDestination: function () {
      this.resetConnectionTest();
    },

    // What was tested is what gets connected: any other value typed, or
    // another partner chosen, asks for a new test.
    connectionRequestText: function () {
      this.resetConnectionTest();
    },

    // Why the test failed is brought into view beside its button, even when
    // the button sat at the bottom edge of the window.
    testConnectionDetails: function (details) {
      if (details != '') {
        this.$nextTick(function () {
          var element = document.querySelector('.test-connection-details');
          if (element !== null) {
            element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          }
        });
      }
    }
  },

  mounted: function () {
    var that = this;
    this.pollStatus();
    this.loadDestinations();
    this.loadDeidentification();

    document.addEventListener('visibilitychange', function () {
      if (document.hidden) {
        statusPollRound++;
        clearTimeout(statusPollTimer);
      } else {
        that.pollStatus();
      }
    });

    // Cancelled (button, close cross, Escape or a click beside): nothing runs
    // but what undoes the request. Either way, the focus goes back where it
    // was.
    $('#confirm-dialog').on('hidden.bs.modal', function () {
      var cancellation = pendingCancellation;
      var opener = confirmationOpener;
      pendingConfirmation = null;
      pendingCancellation = null;
      confirmationOpener = null;
      if (cancellation !== null) {
        cancellation.call(that);
      }
      if (opener !== null && document.body.contains(opener) && $(opener).is(':visible')) {
        opener.focus();
      }
    });

    $('#confirm-dialog').on('shown.bs.modal', function () {
      confirmationOpened = true;
    });

    // Tab and Shift+Tab go round the dialog's buttons, never behind it.
    $('#confirm-dialog').on('keydown', function (event) {
      if (event.key !== 'Tab') {
        return;
      }
      var focusable = FocusableElements(this);
      if (focusable.length === 0) {
        return;
      }
      var first = focusable[0];
      var last = focusable[focusable.length - 1];
      var active = document.activeElement;
      var inside = focusable.indexOf(active) >= 0;
      if (event.shiftKey && (active === first || !inside)) {
        last.focus();
        event.preventDefault();
      } else if (!event.shiftKey && (active === last || !inside)) {
        first.focus();
        event.preventDefault();
      }
    });

    // On a narrow screen, the menu folds away once a section is chosen.
    $('#section-menu').on('click', 'a', function () {
      $('#section-menu').collapse('hide');
    });
  },

  methods: {
    resetConnectionTest: function () {
      latestConnectionTest++;
      this.testConnection = '';
      this.testConnectionError = '';
      this.testConnectionDetails = '';
      this.connectError = '';
    },

    // Loads the status now, then again every 2 s while the page is visible.
    pollStatus: function () {
      var that = this;
      var round = ++statusPollRound;
      clearTimeout(statusPollTimer);
      this.loadStatus().always(function () {
        if (round === statusPollRound && !document.hidden) {
          statusPollTimer = setTimeout(that.pollStatus, STATUS_POLL_INTERVAL);
        }
      });
    },

    loadStatus: function () {
      var that = this;
      var request = ++statusRequests;
      this.loadFailures();
      return $.ajax({
        url: '../api/status',
        cache: false,
        dataType: 'json',
        timeout: STATUS_TIMEOUT
      }).done(function (answer) {
        if (request > statusApplied) {
          statusApplied = request;
          that.applyStatus((answer !== null && typeof answer === 'object') ? answer : { error: true });
        }
      }).fail(function () {
        if (request > statusApplied) {
          statusApplied = request;
          that.applyStatus({ error: true });
        }
      });
    },

    applyStatus: function (answer) {
      var previousState = this.status.error === true ? 'error' : this.status.State;
      this.status = answer;

      if (answer.error !== true) {
        // The check boxes follow the server where its value changed (at the
        // first load, or by another administrator), but an unsaved change of
        // the administrator survives the periodic loads.
        var that = this;
        var previous = this.serverOptions;
        var current = {};
        Object.keys(OPTION_FIELDS).forEach(function (option) {
          current[option] = (answer[option] === true);
          if (previous === null || previous[option] !== current[option]) {
            that[OPTION_FIELDS[option]] = current[option];
          }
        });
        this.serverOptions = current;
        this.recordSuccessCount(answer.InstancesSuccess);
        this.recordChartSample(answer);
      }

      var state = answer.error === true ? 'error' : answer.State;
      if (state !== previousState && state !== undefined) {
        this.announcement = (state === 'error') ? 'The status of the synchronization cannot be read.'
                                                : 'Synchronization state: ' + this.stateLabel + '.';
      }
    },

    recordSuccessCount: function (count) {
      if (typeof count !== 'number') {
        return;
      }
      var now = Date.now();
      var last = successSamples[successSamples.length - 1];
      if (last !== undefined && count < last.count) {
        successSamples = [];  // the host restarted: its counters began again
      }
      successSamples.push({ time: now, count: count });
      while (successSamples.length > 2 && successSamples[1].time <= now - RATE_WINDOW) {
        successSamples.shift();
      }
      this.transferRate = ComputeRate(successSamples);
    },

    recordChartSample: function (answer) {
      if (typeof answer.InstancesSuccess !== 'number' || typeof answer.InstancesPending !== 'number') {
        return;
      }
      var now = Date.now();
      RecordChartSample(chartSamples, { time: now, success: answer.InstancesSuccess,
                                        pending: answer.InstancesPending });
      this.charts = BuildCharts(chartSamples, now);
    },

    localTime: function (text) {
      return FormatLocalTime(text);
    },

    // The last instances that could not be synchronised, newest first.
    loadFailures: function () {
      var that = this;
      var request = ++failuresRequests;
      $.ajax({
        url: '../api/failures',
        cache: false,
        dataType: 'json',
        timeout: STATUS_TIMEOUT
      }).done(function (answer) {
        if (request > failuresApplied) {
          failuresApplied = request;
          that.failures = $.isArray(answer) ? answer : [];
        }
      }).fail(function () {
        if (request > failuresApplied) {
          failuresApplied = request;
          that.failures = [];
        }
      });
    },

    loadDestinations: function () {
      var that = this;
      $.ajax({
        url: '../api/destinations',
        cache: false,
        dataType: 'json',
        success: function (answer) {
          if (!$.isArray(answer)) {
            alert('Internal error, cannot load the plugin');
            return;
          }

          that.availableDestinations = [];
          that.availableParameters = {};
          that.formDestination = '';
          var parameterCount = 0;

          answer.forEach(function (destination, i) {
            var parameters = (destination.parameters || []).map(function (parameter) {
              return $.extend({}, parameter, { id: 'form-parameter-' + (parameterCount++) });
            });
            Vue.set(that.availableParameters, destination.key, parameters);

            // A choice starts on its first value, as its drop-down list shows.
            parameters.forEach(function (parameter) {
              if (parameter.type === 'choice' && parameter.choices && parameter.choices.length > 0 &&
                  that.formArguments[parameter.key] === undefined) {
                Vue.set(that.formArguments, parameter.key, parameter.choices[0].value);
              }
            });

            that.availableDestinations.push({
              description: destination.description,
              key: destination.key,
              primary: (destination.primary === true),
              id: 'form-destination-' + i
            });

            // The first primary destination is preselected.
            if (that.formDestination == '' && destination.primary === true) {
              that.formDestination = destination.key;
            }
          });

          that.ready = true;
        },
        error: function () {
          alert('Internal error, cannot load the plugin');
        }
      });
    },

    runTestConnection: function () {
      var that = this;
      var test = ++latestConnectionTest;

      this.testConnection = 'loading';
      this.testConnectionError = '';
      this.testConnectionDetails = '';
      this.connectError = '';

      PostJson('../api/test-connection', this.connectionRequest, 'json')
        .done(function (answer) {
          if (test != latestConnectionTest) {
            return;
          }
          var isObject = (answer !== null && typeof answer === 'object');
          if (isObject && answer.success === true) {
            that.testConnection = 'success';
          } else {
            that.testConnection = 'error';
            // A refusal of the typed values comes as "error", in an alert; why
            // the destination could not be reached comes as "details", under
            // the button. A failure on the server side carries neither.
            that.testConnectionError = (isObject && typeof answer.error === 'string') ? answer.error : '';
            that.testConnectionDetails = (isObject && typeof answer.details === 'string') ? answer.details : '';
          }
        })
        .fail(function () {
          if (test == latestConnectionTest) {
            that.testConnection = 'error';
          }
        });
    },

    connect: function () {
      var that = this;
      var request = this.connectionRequest;
      var destination = this.availableDestinations.find(function (candidate) {
        return candidate.key == request.id;
      });
      this.connectError = '';

      PostJson('../api/connect', request, 'text')
        .done(function () {
          that.loadStatus();
          that.testConnection = '';
          that.showToast('Connected to ' + (destination ? destination.description : request.id) + '.');
        })
        .fail(function (answer) {
          that.connectError = 'Cannot connect: ' + DescribeFailedRequest(answer);
        });
    },

    // "isWarning": the action was refused (shown with a warning sign instead
    // of the tick).
    showToast: function (text, isWarning) {
      this.toastText = text;
      this.toastIsWarning = (isWarning === true);
      $('#action-toast').toast('show');
    },

    // Shows the confirmation dialog; "action" runs only if the administrator
    // presses its button, "cancellation" (optional) when the dialog closes
    // any other way.
    askConfirmation: function (title, text, button, action, cancellation) {
      this.confirmation = { title: title, text: text, button: button };
      pendingConfirmation = action;
      pendingCancellation = cancellation || null;
      confirmationOpener = document.activeElement;
      confirmationOpened = false;
      $('#confirm-dialog').modal('show');
    },

    closeConfirmation: function () {
      var dialog = $('#confirm-dialog');
      if (confirmationOpened) {
        dialog.modal('hide');
      } else {
        dialog.one('shown.bs.modal', function () {
          dialog.modal('hide');
        });
      }
    },

    runConfirmedAction: function () {
      var action = pendingConfirmation;
      pendingConfirmation = null;
      pendingCancellation = null;
      this.closeConfirmation();
      if (action !== null) {
        action.call(this);
      }
    },

    // Disconnect, replay, force replay and clear pending: a POST without body,
    // then the status again. An answer other than "ok" says why nothing was
    // done ("No destination is connected").
    runAction: function (uri, done) {
      var that = this;
      $.ajax({
        type: 'POST',
        url: uri,
        dataType: 'text',
        success: function (answer) {
          that.loadStatus();
          if (answer === 'ok') {
            that.showToast(done);
          } else {
            that.showToast(answer, true);
          }
        },
        error: function () {
          alert('Error during the action');
        }
      });
    },

    confirmDisconnect: function () {
      var server = this.status.ActiveServer;
      this.askConfirmation(
        'Disconnect from the destination?',
        'The DICOM instances that this Velkarn stores while it is disconnected are not sent to ' +
          (server ? server.Description : 'the destination') + ', not even once you connect again: after ' +
          'connecting, a replay sends them. What was already sent stays there.',
        'Disconnect', this.disconnect);
    },

    disconnect: function () {
      this.runAction('../api/disconnect', 'Disconnected from the destination.');
    },

    replay: function () {
      this.runAction('../api/replay', 'The replay of the whole history has started.');
    },

    confirmForceReplay: function () {
      this.askConfirmation(
        'Send the whole history again?',
        'Every DICOM instance stored in this Velkarn will be sent to the destination again, including those ' +
          'already synchronized. This may transfer a large amount of data.',
        'Force synchronization', this.forceReplay);
    },

    forceReplay: function () {
      this.runAction('../api/force-replay', 'The synchronization of the whole history has started again.');
    },

    confirmClearPending: function () {
      this.askConfirmation(
        'Clear the pending synchronizations?',
        'The DICOM instances waiting to be processed, or waiting for the destination to be reachable again, ' +
          'will be dropped without being sent. A transfer under way completes. "Replay whole history" sends ' +
          'them later.',
        'Clear', this.clearPending);
    },

    clearPending: function () {
      this.runAction('../api/clear-pending', 'The pending synchronizations were cleared.');
    },

    // Asks the destination, study by study, which instances it holds; the
    // progress comes with the status.
    verify: function () {
      this.runAction('../api/verify', 'The verification of the delivered instances has started.');
    },

    // Turning on the automatic removal asks first, and explains that no
    // identifiable copy is left while de-identification is on; any other
    // change is saved at once.
    confirmSaveOptions: function () {
      var deletionOn = (this.serverOptions !== null && this.serverOptions.AutomatedDeletion);
      var deidentificationOn = (this.deidentification !== null && this.deidentification.Enabled === true);
      if (this.formAutomatedDeletion && !deletionOn) {
        this.askConfirmation(
          'Remove the DICOM files after synchronization?',
          deidentificationOn ? NO_IDENTIFIABLE_COPY_TEXT
            : 'Once a DICOM instance has been sent successfully, its file will be deleted from this Velkarn and ' +
              'kept only at the destination.',
          'Apply and remove', function () {
            this.saveOptions(deidentificationOn);
          },
          function () {
            this.formAutomatedDeletion = false;
          });
      } else {
        this.saveOptions();
      }
    },

    // Queues failed instances again: one ("id") or, without it, all of
    // them. The answer says how many were queued, or why none was.
    retryFailures: function (id) {
      var that = this;
      PostJson('../api/failures/retry', id === undefined ? { All: true } : { ID: id }, 'json')
        .done(function (answer) {
          var isObject = (answer !== null && typeof answer === 'object');
          that.failuresMessageIsError = isObject && typeof answer.Message === 'string';
          if (that.failuresMessageIsError) {
            that.failuresMessage = answer.Message + '.';
          } else {
            var queued = isObject && typeof answer.Queued === 'number' ? answer.Queued : 0;
            that.failuresMessage = CountText(queued, 'instance', 'instances') + ' queued for another attempt.';
          }
          that.loadStatus();
        })
        .fail(function (request) {
          that.failuresMessageIsError = true;
          that.failuresMessage = 'Cannot retry: ' + DescribeFailedRequest(request);
        });
    },

    // The failure list as CSV, saved by the browser. The API answers CSV
    // only to a request that accepts it, which a link cannot ask for.
    exportFailures: function () {
      var that = this;
      fetch('../api/failures', { headers: { Accept: 'text/csv' }, cache: 'no-store', credentials: 'same-origin' })
        .then(function (answer) {
          if (!answer.ok) {
            throw new Error('HTTP ' + answer.status + '.');
          }
          return answer.blob();
        })
        .then(function (blob) {
          var url = URL.createObjectURL(blob);
          var link = document.createElement('a');
          link.href = url;
          link.download = 'zenbar-cloud-failures.csv';
          document.body.appendChild(link);
          link.click();
          document.body.removeChild(link);
          setTimeout(function () {
            URL.revokeObjectURL(url);
          }, 60000);
          that.failuresMessageIsError = false;
          that.failuresMessage = '';
        })
        .catch(function (error) {
          that.failuresMessageIsError = true;
          that.failuresMessage = 'Cannot export the failures: ' + error.message;
        });
    },

    // "acknowledged": the administrator was told that removal with
    // de-identification leaves no identifiable copy.
    saveOptions: function (acknowledged) {
      var that = this;
      PostJson('../api/options', {
        AutomatedRouting: this.formAutomatedRouting,
        AutomatedDeletion: this.formAutomatedDeletion,
        AutomatedRecovery: this.formAutomatedRecovery,
        AcknowledgeNoIdentifiableCopy: (acknowledged === true)
      }, 'text')
        .done(function () {
          that.saveOptionsError = false;
          that.loadStatus();
          that.showToast('The options were saved.');
        })
        .fail(function () {
          that.saveOptionsError = true;
        });
    },

    // The settings and the key's fingerprint; the form follows them.
    loadDeidentification: function () {
      var that = this;
      $.ajax({
        url: '../api/deidentification',
        cache: false,
        dataType: 'json'
      }).done(function (answer) {
        that.applyDeidentification(answer);
      }).fail(function (request) {
        that.deidentificationError = 'Cannot read the de-identification settings: ' + DescribeFailedRequest(request);
      });
    },

    applyDeidentification: function (answer) {
      if (answer === null || typeof answer !== 'object') {
        return;
      }
      this.deidentification = answer;
      this.formDeidentificationEnabled = (answer.Enabled === true);
      this.formDeidentificationOptions = $.isArray(answer.Options) ? answer.Options.slice() : [];
      this.formSendPossiblyBurnedIn = (answer.SendPossiblyBurnedIn === true);
    },

    // Turning de-identification on while the automatic removal is on asks
    // first, and says that no identifiable copy will be left.
    confirmSaveDeidentification: function () {
      var wasOn = (this.deidentification !== null && this.deidentification.Enabled === true);
      var deletionOn = (this.serverOptions !== null && this.serverOptions.AutomatedDeletion === true);
      if (this.formDeidentificationEnabled && !wasOn && deletionOn) {
        this.askConfirmation('Turn de-identification on with automatic removal?', NO_IDENTIFIABLE_COPY_TEXT,
                             'Apply and remove', function () {
                               this.saveDeidentification(true);
                             });
      } else {
        this.saveDeidentification(false);
      }
    },

    saveDeidentification: function (acknowledged) {
      var that = this;
      this.deidentificationError = '';
      PostJson('../api/deidentification', {
        Enabled: this.formDeidentificationEnabled,
        Options: this.formDeidentificationOptions,
        SendPossiblyBurnedIn: this.formSendPossiblyBurnedIn,
        AcknowledgeNoIdentifiableCopy: acknowledged
      }, 'json')
        .done(function (answer) {
          that.applyDeidentification(answer);
          that.showToast('The de-identification settings were saved.');
        })
        .fail(function (request) {
          that.deidentificationError = 'Cannot save the de-identification settings: ' + DescribeFailedRequest(request);
        });
    },

    confirmNewKey: function () {
      this.askConfirmation(
        'Make a new de-identification key?',
        'The instances sent from now on get other pseudonyms: the same patients and studies will no longer be ' +
          'linked to what was sent before, nor to the sites that share the current key. The new key is shown once.',
        'Make a new key', function () {
          this.changeKey({ New: true }, 'A new key was made.');
        });
    },

    confirmImportKey: function () {
      this.askConfirmation(
        'Import this de-identification key?',
        'It replaces the current key: the instances sent from now on get the pseudonyms of the site that made ' +
          'it, and no longer those of the current key.',
        'Import key', function () {
          this.changeKey({ Key: this.formImportKey }, 'The key was imported.');
        });
    },

    // The host's own list of instances (its identifiers), the first
    // MAX_PICKED_INSTANCES of them offered in the pick list.
    listStoredInstances: function () {
      var that = this;
      this.previewError = '';
      $.ajax({
        url: '../../../instances',
        cache: false,
        dataType: 'json'
      }).done(function (answer) {
        var ids = $.isArray(answer) ? answer : [];
        that.storedInstancesTotal = ids.length;
        that.storedInstances = ids.slice(0, MAX_PICKED_INSTANCES);
      }).fail(function (request) {
        that.previewError = 'Cannot list the stored instances: ' + DescribeFailedRequest(request);
      });
    },

    loadPreview: function () {
      var that = this;
      this.previewError = '';
      this.preview = null;
      $.ajax({
        url: '../api/deidentification/preview/' + encodeURIComponent(this.formPreviewInstance),
        cache: false,
        dataType: 'json'
      }).done(function (answer) {
        if (answer !== null && typeof answer === 'object' && $.isArray(answer.Attributes)) {
          that.preview = answer;
        }
      }).fail(function (request) {
        that.previewError = 'Cannot preview this instance: ' + DescribeFailedRequest(request);
      });
    },

    // A value of the preview as a cell shows it.
    previewValue: function (value, refused) {
      if (refused) {
        return 'not sent';
      }
      if (value === null || value === undefined) {
        return '(absent)';
      }
      return value === '' ? '(empty)' : value;
    },

    changeKey: function (body, done) {
      var that = this;
      this.deidentificationError = '';
      this.newKey = '';
      PostJson('../api/deidentification/key', body, 'json')
        .done(function (answer) {
          that.formImportKey = '';
          if (answer !== null && typeof answer === 'object' && typeof answer.Key === 'string') {
            that.newKey = answer.Key;
          }
          that.loadDeidentification();
          that.showToast(done);
        })
        .fail(function (request) {
          that.deidentificationError = 'Cannot change the key: ' + DescribeFailedRequest(request);
        });
    }
  }
});
