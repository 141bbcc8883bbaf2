// View-model of the Zenbar Cloud dashboard (index.html). Every request goes to
// the plug-in's REST API, relative to this page: /plugins/zenbar-cloud/app/
// reaches /plugins/zenbar-cloud/api/ through "../api/".

// A test whose answer arrives after the administrator started another test,
// or chose another destination, must not change the state any more: each test
// takes a new number, and only the answer of the latest one counts.
var latestConnectionTest = 0;

function PostJson(uri, body, dataType) {
  return $.ajax({
    type: 'POST',
    url: uri,
    data: JSON.stringify(body),
    contentType: 'application/json',
    dataType: dataType
  });
}

var app = new Vue({
  el: '#app',

  data: function () {
    return {
      status: {},
      availableParameters: {},
      availableDestinations: [],
      ready: false,
      testConnection: '',
      testConnectionError: '',
      saveOptionsError: false,
      formDestination: '',
      formPartner: '',
      formArguments: {},
      formAutomatedRouting: false,
      formAutomatedDeletion: false,
      formAutomatedRecovery: false,
      failures: []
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
    }
  },

  watch: {
    formDestination: function () {
      latestConnectionTest++;
      this.testConnection = '';
      this.testConnectionError = '';
    }
  },

  mounted: function () {
    this.loadStatus();
    this.loadDestinations();
  },

  methods: {
    loadStatus: function () {
      var that = this;
      $.ajax({
        url: '../api/status',
        cache: false,
        dataType: 'json',
        success: function (answer) {
          if (answer === null || typeof answer !== 'object') {
            that.status = { error: true };
            return;
          }
          that.status = answer;
          that.formAutomatedRouting = (answer.AutomatedRouting === true);
          that.formAutomatedDeletion = (answer.AutomatedDeletion === true);
          that.formAutomatedRecovery = (answer.AutomatedRecovery === true);
        },
        error: function () {
          that.status = { error: true };
        }
      });
      this.loadFailures();
    },

    // The last instances that could not be synchronised, newest first.
    loadFailures: function () {
      var that = this;
      $.ajax({
        url: '../api/failures',
        cache: false,
        dataType: 'json',
        success: function (answer) {
          that.failures = $.isArray(answer) ? answer : [];
        },
        error: function () {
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

    // The key of the chosen destination, sent as "id" with the parameters.
    setDestinationId: function () {
      Vue.set(this.formArguments, 'id', (this.formDestination != '' ? this.formDestination : this.formPartner));
    },

    runTestConnection: function () {
      var that = this;
      var test = ++latestConnectionTest;

      this.setDestinationId();
      this.testConnection = 'loading';
      this.testConnectionError = '';

      PostJson('../api/test-connection', this.formArguments, 'json')
        .done(function (answer) {
          if (test != latestConnectionTest) {
            return;
          }
          if (answer !== null && typeof answer === 'object' && answer.success === true) {
            that.testConnection = 'success';
          } else {
            that.testConnection = 'error';
            // A failure on the server side carries no reason: no alert then.
            that.testConnectionError =
              (answer !== null && typeof answer === 'object' && typeof answer.error === 'string') ? answer.error : '';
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
      this.setDestinationId();

      PostJson('../api/connect', this.formArguments, 'text')
        .done(function () {
          that.loadStatus();
          that.testConnection = '';
        });
    },

    // Disconnect, replay, force replay and clear pending: a POST without body,
    // then the status again.
    runAction: function (uri) {
      var that = this;
      $.ajax({
        type: 'POST',
        url: uri,
        dataType: 'text',
        success: function () {
          that.loadStatus();
        },
        error: function () {
          alert('Error during the action');
        }
      });
    },

    disconnect: function () {
      this.runAction('../api/disconnect');
    },

    replay: function () {
      this.runAction('../api/replay');
    },

    forceReplay: function () {
      this.runAction('../api/force-replay');
    },

    clearPending: function () {
      this.runAction('../api/clear-pending');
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
        })
        .fail(function () {
          that.saveOptionsError = true;
        });
    }
  }
});
