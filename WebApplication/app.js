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

// The action that the confirmation dialog runs when the administrator agrees.
var pendingConfirmation = null;

var STATE_LABELS = {
  disconnected: 'Disconnected',
  paused: 'Paused',
  retrying: 'Retrying',
  sending: 'Sending',
  idle: 'Idle'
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

// The sections of the page, as the side bar and the phone-width menu list
// them.
var SECTIONS = [
  { id: 'destination', icon: 'fa-cloud-upload', title: 'Destination' },
  { id: 'options', icon: 'fa-sliders', title: 'Options' },
  { id: 'actions', icon: 'fa-cogs', title: 'Actions' },
  { id: 'status', icon: 'fa-tachometer', title: 'Status' }
];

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
      transferRate: null,
      announcement: '',
      toastText: '',
      confirmation: { title: '', text: '', button: '' }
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

    stateLabel: function () {
      return STATE_LABELS[this.status.State] || this.status.State;
    }
  },

  watch: {
    formDestination: function () {
      this.resetConnectionTest();
    },

    // What was tested is what gets connected: any other value typed, or
    // another partner chosen, asks for a new test.
    connectionRequestText: function () {
      this.resetConnectionTest();
    }
  },

  mounted: function () {
    var that = this;
    this.pollStatus();
    this.loadDestinations();

    document.addEventListener('visibilitychange', function () {
      if (document.hidden) {
        statusPollRound++;
        clearTimeout(statusPollTimer);
      } else {
        that.pollStatus();
      }
    });

    // Cancelled (button, close cross, Escape or a click beside): nothing runs.
    $('#confirm-dialog').on('hidden.bs.modal', function () {
      pendingConfirmation = null;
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

    showToast: function (text) {
      this.toastText = text;
      $('#action-toast').toast('show');
    },

    // Shows the confirmation dialog; "action" runs only if the administrator
    // presses its button.
    askConfirmation: function (title, text, button, action) {
      this.confirmation = { title: title, text: text, button: button };
      pendingConfirmation = action;
      $('#confirm-dialog').modal('show');
    },

    runConfirmedAction: function () {
      var action = pendingConfirmation;
      pendingConfirmation = null;
      $('#confirm-dialog').modal('hide');
      if (action !== null) {
        action.call(this);
      }
    },

    // Disconnect, replay, force replay and clear pending: a POST without body,
    // then the status again.
    runAction: function (uri, done) {
      var that = this;
      $.ajax({
        type: 'POST',
        url: uri,
        dataType: 'text',
        success: function () {
          that.loadStatus();
          that.showToast(done);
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
        'New DICOM instances will no longer be sent to ' + (server ? server.Description : 'the destination') +
          ' until you connect again. What was already sent stays there.',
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

    // Turning on the automatic removal asks first; any other change is saved
    // at once.
    confirmSaveOptions: function () {
      var deletionOn = (this.serverOptions !== null && this.serverOptions.AutomatedDeletion);
      if (this.formAutomatedDeletion && !deletionOn) {
        this.askConfirmation(
          'Remove the DICOM files after synchronization?',
          'Once a DICOM instance has been sent successfully, its file will be deleted from this Velkarn and ' +
            'kept only at the destination.',
          'Apply and remove', this.saveOptions);
      } else {
        this.saveOptions();
      }
    },

    saveOptions: function () {
      var that = this;
      PostJson('../api/options', {
        AutomatedRouting: this.formAutomatedRouting,
        AutomatedDeletion: this.formAutomatedDeletion,
        AutomatedRecovery: this.formAutomatedRecovery
      }, 'text')
        .done(function () {
          that.saveOptionsError = false;
          that.loadStatus();
          that.showToast('The options were saved.');
        })
        .fail(function () {
          that.saveOptionsError = true;
        });
    }
  }
});
