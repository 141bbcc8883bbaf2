'use strict';
// The administrator's road through the dashboard, in a real browser, against
// a real velkarn-host loading the real plug-in ("A") and a second host ("B")
// that plays the managed server: HTTPS with a local certificate authority and
// Basic authentication, reached by A as https://velkarn.zenbar.cloud/.
//
// The steps share one browser page and build on each other, in order.

const harness = require('./BrowserHarness');

harness.SkipUnlessBrowserPresent();

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { DashboardPage, DASHBOARD_PATH, Normalize } = require('./DashboardPage');

const USER = 'demo';
const PASSWORD = 'demo-password';
const MANAGED_URL = `https://${harness.MANAGED_HOST_NAME}/`;
const API = '/plugins/zenbar-cloud/api';

// The browser's user lives in Paris: the dashboard shows its times there.
const BROWSER_ZONE = { timezoneId: 'Europe/Paris', locale: 'en-GB' };
const LOCAL_TIME = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) (CET|CEST)$/;

// The instant (ms since the epoch) of a time as the dashboard shows it in
// Paris, "2026-12-13 21:04:05 CET"; fails on any other form.
function ParisInstant(shown) {
  const match = LOCAL_TIME.exec(shown);
  assert.ok(match, `not a local time with its zone: "${shown}"`);
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  return Date.UTC(year, month - 1, day, hour, minute, second) - (match[7] === 'CEST' ? 2 : 1) * 3600000;
}

function IsRed([red, green, blue]) {
  return red >= 150 && green < 80 && blue < 80;
}

function IsGrey([red, green, blue]) {
  return Math.max(red, green, blue) - Math.min(red, green, blue) < 16 && red < 120;
}

describe('dashboard connected to a managed server', () => {
  const artifacts = harness.MakeArtifactsFolder('dashboard');
  let managed;  // host B
  let local;    // host A, with the plug-in
  let certificates;
  let browser;
  let dashboard;

  async function Status() {
    return harness.GetJson(local.baseUrl + API + '/status');
  }

  async function WaitForStatus(what, predicate) {
    return harness.WaitFor(what, async () => {
      const status = await Status();
      return predicate(status) ? status : undefined;
    });
  }

  // The SOP Instance UIDs that the managed server holds.
  async function ManagedSopInstanceUids() {
    const options = { ca: certificates.ca, user: USER, password: PASSWORD,
                      connectTo: `127.0.0.1:${managed.port}` };
    const identifiers = await harness.GetJson(`${MANAGED_URL}instances`, options);
    const uids = [];
    for (const identifier of identifiers) {
      const instance = await harness.GetJson(`${MANAGED_URL}instances/${identifier}`, options);
      uids.push(instance.MainDicomTags.SOPInstanceUID);
    }
    return uids.sort();
  }

  // The status members that an action changes.
  async function ServerState() {
    const status = await Status();
    return { ActiveServer: status.ActiveServer, AutomatedRouting: status.AutomatedRouting,
             AutomatedDeletion: status.AutomatedDeletion, InstancesPending: status.InstancesPending,
             InstancesSuccess: status.InstancesSuccess, InstancesError: status.InstancesError };
  }

  // Presses a button that must ask first; resolves once the dialog shows.
  async function PressAndAwaitConfirmation(label, title) {
    await dashboard.Button(label).click();
    const dialog = dashboard.ConfirmationDialog();
    await dialog.waitFor({ state: 'visible' });
    await dashboard.WaitForText(dialog.locator('.modal-title'), title);
    // Shown in full once it holds the focus (keys reach it from then on).
    await harness.WaitFor('the focus in the dialog', async () =>
        ((await dialog.evaluate((element) => element.contains(document.activeElement))) ? true : undefined));
    return dialog;
  }

  async function Confirm(dialog, button) {
    await dialog.getByRole('button', { name: button, exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
  }

  // WCAG AA: text at 4.5:1 at least against what lies behind it.
  async function AssertReadable(element) {
    const ratio = await dashboard.ContrastRatio(element);
    assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)}:1 of ${element}`);
  }

  async function LocalSopInstanceUids(identifiers) {
    const uids = [];
    for (const identifier of identifiers) {
      uids.push((await harness.GetJson(`${local.baseUrl}/instances/${identifier}`)).MainDicomTags.SOPInstanceUID);
    }
    return uids;
  }

  before(async () => {
    certificates = harness.MakeCertificates(path.join(artifacts, 'certificates'));
    managed = new harness.HostProcess(path.join(artifacts, 'managed'), {
      Name: 'Managed',
      SslEnabled: true,
      SslCertificate: certificates.serverCertificate,
      SslPrivateKey: certificates.serverKey,
      AuthenticationEnabled: true,
      RegisteredUsers: { [USER]: PASSWORD },
    });
    await managed.Start();

    local = new harness.HostProcess(path.join(artifacts, 'local'), {
      Name: 'Local',
      Plugins: [harness.RequireEnvironment('ZENBAR_PLUGIN_PATH')],
      HttpsCACertificates: certificates.ca,
      HttpConnectTo: { [`${harness.MANAGED_HOST_NAME}:443`]: `127.0.0.1:${managed.port}` },
    });
    await local.Start();

    browser = await harness.Browser.Launch(BROWSER_ZONE);
    dashboard = new DashboardPage(await browser.NewPage(), local);
  });

  after(async () => {
    if (browser) {
      await browser.Close();
    }
    for (const host of [local, managed]) {
      if (host) {
        await host.Stop();
      }
    }
  });

  it('loads and preselects the first primary destination', async () => {
    await dashboard.Open();

    assert.equal(await dashboard.Destination('Dryx Web publication portal by Zenbar').isChecked(), true);
    assert.equal(await dashboard.Destination('Managed Velkarn server by Zenbar').isChecked(), false);
    assert.equal(await dashboard.Destination('Any DICOMweb server (STOW-RS)').isChecked(), false);
    // Every kind is primary: no partner to choose, so no partner choice;
    // and the old "Anonymization" placeholder is gone (DeidentificationTests.js).
    assert.equal(await dashboard.Destination('Zenbar partners').count(), 0);
    assert.equal(await dashboard.page.locator('select.partner-list').count(), 0);
    assert.equal(await dashboard.page.getByText('Anonymization').count(), 0);
    assert.equal(await dashboard.page.locator('h1').count(), 1);
    // The portal's two fields, and nothing tested yet.
    assert.equal(await dashboard.Parameter('URL').count(), 1);
    assert.equal(await dashboard.Parameter('API key').count(), 1);
    // The API key is a secret: typed into a password field, like passwords.
    assert.equal(await dashboard.Parameter('API key').getAttribute('type'), 'password');
    assert.equal(await dashboard.Parameter('URL').getAttribute('type'), 'text');
    await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);
    // With readable certificates, no warning about them.
    assert.equal(await dashboard.CertificateWarning().count(), 0);
    assert.deepEqual(await dashboard.Counters(), { pending: '0', success: '0', size: '0.0 MB', errors: '0' });
    await dashboard.WaitForState('disconnected');
    assert.equal(await dashboard.SynchronizationRow('Last error:'), 'none');
    await AssertReadable(dashboard.CounterCode('success'));
    await AssertReadable(dashboard.StateBadge());
    // The counters are neutral; no error yet, so the error counter too.
    assert.ok(IsGrey(await dashboard.CounterColor('success')), `${await dashboard.CounterColor('success')}`);
    assert.deepEqual(await dashboard.CounterColor('errors'), await dashboard.CounterColor('success'));
    // The log link explains where this host writes its log.
    await dashboard.page.getByRole('link', { name: 'your log files' }).click();
    await dashboard.page.getByText('LogFile', { exact: true }).waitFor({ state: 'visible' });
    await dashboard.Screenshot(artifacts, '01-disconnected');
    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.policyViolations, []);
    assert.deepEqual(browser.dialogs, []);
  });

  it('serves the dashboard under a policy that blocks inline scripts and framing', async () => {
    const headers = await browser.AssertPolicyBlocksInlineScripts(local.baseUrl + DASHBOARD_PATH, 'main.main-area');
    assert.match(headers['content-security-policy'], /frame-ancestors 'none'/);
    assert.equal(headers['x-content-type-options'], 'nosniff');
    assert.equal(headers['referrer-policy'], 'no-referrer');
    const api = await harness.Request('GET', local.baseUrl + API + '/status');
    assert.equal(api.headers['cache-control'], 'no-store');
  });

  it('shows the refusal sentence of a refused test, and "Cannot contact server"', async () => {
    // Each typed state gives the portal's own sentence for it.
    const cases = [
      { url: null, sentence: 'No URL was provided' },
      { url: 'https://portal.example.org/', sentence: 'The URL to your instance of Dryx is not well formed' },
    ];
    for (const { url, sentence } of cases) {
      if (url !== null) {
        await dashboard.Parameter('URL').fill(url);
        await dashboard.Parameter('API key').fill('DryxKey 0123456789');
      }
      await dashboard.TestButton().click();
      await dashboard.WaitForText(dashboard.RefusalAlert(), sentence);
      await dashboard.WaitForText(dashboard.TestButton(), 'Cannot contact server Try again');
      assert.equal(await dashboard.ConnectButton().isDisabled(), true);
    }
    await dashboard.Screenshot(artifacts, '02-test-refused');
  });

  it('clears the refusal when another destination is chosen', async () => {
    await dashboard.Destination('Managed Velkarn server by Zenbar').check();
    await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
    assert.equal(await dashboard.RefusalAlert().count(), 0);
    assert.equal(await dashboard.Parameter('Username').count(), 1);
    assert.equal(await dashboard.Parameter('Password').getAttribute('type'), 'password');
  });

  it('shows a DICOMweb server\'s fields for the authentication chosen', async () => {
    await dashboard.Destination('Any DICOMweb server (STOW-RS)').check();
    const authentication = dashboard.Parameter('Authentication');
    assert.equal(await authentication.inputValue(), 'none');
    assert.equal(await dashboard.Parameter('Username').count(), 0);
    assert.equal(await dashboard.Parameter('Client secret').count(), 0);

    await authentication.selectOption({ label: 'OAuth 2.0 client credentials' });
    assert.equal(await dashboard.Parameter('Token URL').count(), 1);
    assert.equal(await dashboard.Parameter('Client ID').count(), 1);
    assert.equal(await dashboard.Parameter('Client secret').getAttribute('type'), 'password');
    assert.equal(await dashboard.Parameter('Username').count(), 0);

    await authentication.selectOption('basic');
    assert.equal(await dashboard.Parameter('Username').count(), 1);
    assert.equal(await dashboard.Parameter('Password').getAttribute('type'), 'password');
    assert.equal(await dashboard.Parameter('Token URL').count(), 0);
    // The optional client certificate, whatever the method
    assert.equal(await dashboard.Parameter('Client certificate').count(), 1);

    await dashboard.Destination('Managed Velkarn server by Zenbar').check();
  });

  it('says beside "Cannot contact server", in view, that the managed server rejected the credentials', async () => {
    await dashboard.Parameter('URL').fill(MANAGED_URL);
    await dashboard.Parameter('Username').fill(USER);
    await dashboard.Parameter('Password').fill('not-the-password');
    // A laptop's window, the page at its top: the button sits low in it.
    await dashboard.page.setViewportSize({ width: 1280, height: 800 });
    try {
      await dashboard.page.evaluate(() => window.scrollTo(0, 0));
      await dashboard.TestButton().click();
      await dashboard.WaitForText(dashboard.TestButton(), 'Cannot contact server Try again');
      await dashboard.WaitForText(dashboard.TestDetails(), 'The destination refused the credentials (HTTP 401).');
      const reason = await dashboard.TestDetails().boundingBox();
      const button = await dashboard.TestButton().boundingBox();
      const bar = await dashboard.page.locator('nav.navbar').boundingBox();
      assert.ok(reason.y >= bar.y + bar.height && reason.y + reason.height <= 800 && reason.x + reason.width <= 1280,
                `the reason at ${JSON.stringify(reason)} is not in the 1280x800 window`);
      // Beside the button, on its line.
      assert.ok(reason.x >= button.x + button.width && reason.y < button.y + button.height &&
                reason.y + reason.height > button.y, `the reason ${JSON.stringify(reason)}, the button ${JSON.stringify(button)}`);
      await dashboard.Screenshot(artifacts, '02-test-reason-in-view', true);
    } finally {
      await dashboard.page.setViewportSize({ width: 1280, height: 1000 });
    }
    // The values were accepted: no refusal alert, only the reason.
    assert.equal(await dashboard.RefusalAlert().count(), 0);
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);
    // A failed test is no failed synchronization: the test says its reason,
    // the status's last error is not it.
    const reason = ' The destination refused the credentials (HTTP 401).';
    assert.ok(!(await Status()).LastError || !(await dashboard.SynchronizationRow('Last error:')).endsWith(reason));
    await dashboard.Screenshot(artifacts, '02-test-credentials-refused');
  });

  it('enables "Connect" after a successful test', async () => {
    await dashboard.Parameter('Password').fill(PASSWORD);
    await dashboard.TestButton().click();
    await dashboard.WaitForText(dashboard.TestButton(), 'Success!');
    assert.equal(await dashboard.ConnectButton().isEnabled(), true);
    await dashboard.Screenshot(artifacts, '03-test-succeeded');
  });

  it('asks for a new test once the destination or a field changed after "Success!"', async () => {
    // Each change ends where it began: coming back brings no earlier success.
    const changes = {
      'another destination': async () => {
        await dashboard.Destination('Dryx Web publication portal by Zenbar').check();
        await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
        assert.equal(await dashboard.ConnectButton().isDisabled(), true);
        await dashboard.Destination('Managed Velkarn server by Zenbar').check();
      },
      'a field': async () => {
        await dashboard.Parameter('Username').fill(`${USER}x`);
        await dashboard.Parameter('Username').fill(USER);
      },
    };
    for (const [change, apply] of Object.entries(changes)) {
      await dashboard.TestButton().click();
      await dashboard.WaitForText(dashboard.TestButton(), 'Success!');
      await apply();
      await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
      assert.equal(await dashboard.ConnectButton().isDisabled(), true, change);
    }
  });

  it('shows why a connect failed', async () => {
    await dashboard.TestButton().click();
    await dashboard.WaitForText(dashboard.TestButton(), 'Success!');
    // The host refuses this connect: the browser sends it without the URL.
    await dashboard.page.route('**/api/connect', (route) =>
        route.continue({ postData: JSON.stringify({ id: 'velkarn-cloud', username: USER, password: PASSWORD }) }),
        { times: 1 });
    await dashboard.ConnectButton().click();
    await dashboard.WaitForText(dashboard.ConnectError(), 'Cannot connect: Parameter out of range (HTTP 400).');
    assert.equal((await Status()).ActiveServer, undefined);
    assert.equal((await dashboard.page.content()).includes(PASSWORD), false);
  });

  it('connects and shows the active server with its description and URL', async () => {
    await dashboard.ConnectButton().click();
    await dashboard.WaitForToast('Connected to Managed Velkarn server by Zenbar.');

    await dashboard.Button('Disconnect').waitFor({ state: 'visible' });
    const destination = dashboard.page.locator('main.main-area');
    await dashboard.WaitForText(destination.locator('.form-control-plaintext'), 'Managed Velkarn server by Zenbar');
    await dashboard.WaitForText(destination.getByText('URL:'), `URL: ${MANAGED_URL}`);
    assert.equal(await dashboard.TestButton().count(), 0);
    // The password is never shown back.
    assert.equal((await dashboard.page.content()).includes(PASSWORD), false);
    await dashboard.WaitForState('idle');
    await AssertReadable(dashboard.StateBadge());
    assert.equal(await dashboard.ConnectError().count(), 0);
    await dashboard.Screenshot(artifacts, '04-idle');

    const status = await Status();
    assert.deepEqual(status.ActiveServer, { Description: 'Managed Velkarn server by Zenbar', URL: MANAGED_URL });
    assert.equal(status.HasCertificates, true);
  });

  it('shows the counters of the stored instances on its own', async () => {
    const identifiers = await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 3));
    await WaitForStatus('3 instances sent', (status) => status.InstancesSuccess === 3);
    // No click on "Refresh status": the page reads the status every 2 s.
    await dashboard.WaitForText(dashboard.CounterCode('success'), '3');
    assert.deepEqual(await dashboard.Counters(), { pending: '0', success: '3', size: '0.0 MB', errors: '0' });
    // In the browser's time zone, the instant that the API gives in UTC.
    assert.equal(ParisInstant(await dashboard.SynchronizationRow('Last successful transfer:')),
                 Date.parse((await Status()).LastSuccess));
    // Three instances within the last minute: a rate above zero.
    const rate = await harness.WaitFor('a transfer rate', async () => {
      const match = /^([\d.]+) instances\/min$/.exec(await dashboard.Counter('rate'));
      return match && Number(match[1]) > 0 ? Number(match[1]) : undefined;
    });
    assert.ok(rate <= 90, `rate ${rate}`);  // three in one poll interval at most
    assert.deepEqual(await ManagedSopInstanceUids(), (await LocalSopInstanceUids(identifiers)).sort());
    await dashboard.Screenshot(artifacts, '05-counters');
  });

  it('draws the instances sent per minute and the queue length of the last hour', async () => {
    // The three instances were sent since the page was opened: one bar at
    // least, and the text alternatives say the figures.
    await harness.WaitFor('the chart of the three instances sent', async () =>
        ((await dashboard.ChartSummary('sent')).includes(': 3 instances in all, at most ') ? true : undefined));
    assert.match(await dashboard.ChartSummary('sent'),
                 /^Instances sent per minute over the last (\d+ minutes? \(since this page was opened\)|hour): 3 instances in all, at most [1-3] in one minute, [0-3] in the last minute\.$/);
    assert.match(await dashboard.ChartSummary('queue'), /^Queue length over .*: 0 instances waiting now, at most \d+\.$/);
    const sent = dashboard.Chart('sent');
    assert.ok((await sent.locator('rect.chart-bar').count()) >= 1);
    for (const rect of await sent.locator('rect.chart-bar').all()) {
      assert.ok(Number(await rect.getAttribute('height')) > 0);
    }
    assert.ok((await dashboard.Chart('queue').locator('polyline').getAttribute('points')).split(' ').length >= 2);
    for (const name of ['sent', 'queue']) {
      const chart = dashboard.Chart(name);
      assert.equal(await chart.locator('svg').getAttribute('role'), 'img');
      const [scale, ...labels] = (await chart.locator('text.chart-label').allTextContents()).map(Normalize);
      assert.ok(Number(scale) >= 1, `the top of the ${name} scale: "${scale}"`);
      assert.deepEqual(labels, ['0', '60 min ago', '30 min ago', 'now', 'time (minutes)']);
    }
    await sent.scrollIntoViewIfNeeded();
    await dashboard.page.locator('.activity-charts').screenshot({ path: path.join(artifacts, '05-charts.png') });

    // The page keeps one hour of readings, however many came.
    const kept = await dashboard.page.evaluate(() => {
      const samples = [];
      const start = Date.UTC(2026, 0, 1);
      for (let second = 0; second <= 7200; second += 2) {
        RecordChartSample(samples, { time: start + second * 1000, success: second, pending: 0 });
      }
      return { count: samples.length, oldest: samples[0].time - start, newest: samples[samples.length - 1].time - start };
    });
    assert.deepEqual(kept, { count: 1801, oldest: 3600000, newest: 7200000 });
  });

  it('asks before each dangerous action, and does nothing when cancelled', async () => {
    const deletion = dashboard.Checkbox('Automatically remove DICOM files after synchronization');
    // Each way out of the dialog cancels.
    const actions = [
      { button: 'Disconnect', title: 'Disconnect from the destination?', dismiss: 'Cancel' },
      { button: 'Force synchronization of whole history', title: 'Send the whole history again?', dismiss: 'Close' },
      { button: 'Clear the pending synchronizations', title: 'Clear the pending synchronizations?',
        dismiss: 'Escape' },
      { button: 'Apply', title: 'Remove the DICOM files after synchronization?', dismiss: 'Cancel',
        prepare: () => deletion.check() },
    ];
    const posts = [];
    const recordPost = (request) => {
      if (request.method() === 'POST') {
        posts.push(request.url());
      }
    };
    dashboard.page.on('request', recordPost);
    try {
      const before = await ServerState();
      for (const { button, title, dismiss, prepare } of actions) {
        if (prepare) {
          await prepare();
        }
        const dialog = await PressAndAwaitConfirmation(button, title);
        if (button === 'Disconnect') {
          await dashboard.Screenshot(artifacts, '05-confirmation');
        }
        if (dismiss === 'Escape') {
          await dashboard.page.keyboard.press('Escape');
          await dialog.waitFor({ state: 'hidden' });
        } else {
          await Confirm(dialog, dismiss);
        }
      }
      await harness.Sleep(1500);
      assert.deepEqual(posts, []);
      assert.deepEqual(await ServerState(), before);
      assert.equal(await dashboard.page.locator('#action-toast.show').count(), 0);
      // The removal that was not confirmed is not left ticked.
      assert.equal(await deletion.isChecked(), false);
    } finally {
      dashboard.page.off('request', recordPost);
    }

    // An unsaved tick survives the status loads that come meanwhile.
    await deletion.check();
    for (let i = 0; i < 2; i++) {
      await dashboard.page.waitForResponse((answer) => answer.url().includes('/api/status'));
    }
    await harness.Sleep(100);  // the answer applied
    assert.equal(await deletion.isChecked(), true);

    // Agreeing runs it; turning the removal off again asks nothing.
    await Confirm(await PressAndAwaitConfirmation('Apply', 'Remove the DICOM files after synchronization?'),
                  'Apply and remove');
    await dashboard.WaitForToast('The options were saved.');
    await WaitForStatus('the removal on', (status) => status.AutomatedDeletion === true);
    await deletion.uncheck();
    await dashboard.Button('Apply').click();
    await WaitForStatus('the removal off', (status) => status.AutomatedDeletion === false);
    assert.equal(await dashboard.ConfirmationDialog().isVisible(), false);
  });

  it('keeps the focus inside a confirmation dialog and gives it back to its button', async () => {
    const label = 'Force synchronization of whole history';
    const dialog = await PressAndAwaitConfirmation(label, 'Send the whole history again?');
    // The focus is always on one of the dialog's three buttons, and Tab
    // reaches each of them, both ways round.
    const reached = new Set();
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await dashboard.page.keyboard.press(key);
      const focused = await dialog.evaluate((element) => {
        const active = document.activeElement;
        return active.tagName === 'BUTTON' && element.contains(active) ?
          (active.getAttribute('aria-label') || active.textContent.trim()) : null;
      });
      assert.notEqual(focused, null, `after ${key} the focus left the dialog's buttons`);
      reached.add(focused);
    }
    assert.deepEqual([...reached].sort(), ['Cancel', 'Close', 'Force synchronization']);
    await dashboard.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await harness.WaitFor('the focus back on the button that opened the dialog', async () =>
        ((await dashboard.page.evaluate(() => document.activeElement.textContent.trim())) === label ? true : undefined));
  });

  it('saves the options with "Apply"', async () => {
    const routing = dashboard.Checkbox('Automated routing of newly received instances');
    const deletion = dashboard.Checkbox('Automatically remove DICOM files after synchronization');
    const recovery = dashboard.Checkbox('Retry failed synchronizations and resume after a restart (recommended)');
    assert.equal(await routing.isChecked(), true);
    assert.equal(await deletion.isChecked(), false);
    assert.equal(await recovery.isChecked(), false);

    await routing.uncheck();
    await recovery.check();
    await dashboard.Button('Apply').click();
    await dashboard.WaitForToast('The options were saved.');
    await WaitForStatus('the options saved', (status) => status.AutomatedRouting === false);
    const status = await Status();
    assert.equal(status.AutomatedDeletion, false);
    assert.equal(status.AutomatedRecovery, true);
    assert.equal(await dashboard.page.getByText('Cannot save the options').count(), 0);

    // A new visit shows the saved values.
    await dashboard.Open();
    assert.equal(await routing.isChecked(), false);
    assert.equal(await deletion.isChecked(), false);
    assert.equal(await recovery.isChecked(), true);
  });

  let identifiersOutsideRouting;
  it('sends with "Replay whole history" what arrived while routing was off', async () => {
    identifiersOutsideRouting = await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 2));
    // Without routing the new instances are dropped from the queue, unsent.
    await WaitForStatus('the queue drained', (status) => status.InstancesPending === 0);
    await harness.Sleep(500);
    assert.equal((await Status()).InstancesSuccess, 3);

    await dashboard.Button('Replay whole history').click();
    await dashboard.WaitForToast('The replay of the whole history has started.');
    // Only the two untagged instances are sent again.
    await WaitForStatus('the replayed instances sent', (status) => status.InstancesSuccess === 5);
    await dashboard.Button('Refresh status').click();
    await dashboard.WaitForText(dashboard.CounterCode('success'), '5');
    const managedUids = await ManagedSopInstanceUids();
    for (const uid of await LocalSopInstanceUids(identifiersOutsideRouting)) {
      assert.ok(managedUids.includes(uid), `${uid} was not replayed`);
    }
    assert.equal(managedUids.length, 5);
  });

  it('sends every instance again with "Force synchronization of whole history"', async () => {
    await Confirm(await PressAndAwaitConfirmation('Force synchronization of whole history',
                                                  'Send the whole history again?'),
                  'Force synchronization');
    await dashboard.WaitForToast('The synchronization of the whole history has started again.');
    await WaitForStatus('the whole history sent again', (status) => status.InstancesSuccess === 10);
    await harness.Sleep(500);
    const status = await Status();
    assert.equal(status.InstancesSuccess, 10);
    assert.equal(status.InstancesError, 0);
    assert.deepEqual(browser.dialogs, []);
  });

  it('asks the managed server which instances it holds with "Verify the delivered instances"', async () => {
    await dashboard.Button('Verify the delivered instances').click();
    await dashboard.WaitForToast('The verification of the delivered instances has started.');
    const status = await WaitForStatus('the verification done', (current) => current.Verification === 'Done');
    assert.equal(status.InstancesMissing, 0);
    assert.equal(status.InstancesQueuedAgain, 0);
    assert.ok(status.StudiesChecked > 0);
    await dashboard.Button('Refresh status').click();
    await harness.WaitFor('the verification row', async () => {
      const row = await dashboard.SynchronizationRow('Verification of the delivered instances:');
      return row.startsWith(`done: ${status.StudiesChecked} studies checked, 0 instances missing`) ? row : undefined;
    });
    assert.deepEqual(browser.dialogs, []);
  });

  it('drops the queued instances with "Clear the pending synchronizations"', async () => {
    const routing = dashboard.Checkbox('Automated routing of newly received instances');
    await routing.check();
    await dashboard.Button('Apply').click();
    await WaitForStatus('routing on', (status) => status.AutomatedRouting === true);

    // The managed server hangs: the first new instance stays in flight and
    // the next ones wait in the queue.
    managed.Pause();
    try {
      const [inFlight, ...queued] = harness.MakeDicomInstances(artifacts, 5);
      await harness.StoreInstances(local, [inFlight]);
      // Once the worker has taken the instance, its batch closes after a
      // 100 ms wait for more; past that, the upload is stuck on the paused
      // server. (Unread bytes alone are no proof: the close of an earlier
      // TLS connection also leaves bytes there.)
      await WaitForStatus('the first instance taken by the worker', (status) => status.InstancesPending === 0);
      await harness.Sleep(500);
      await harness.WaitFor('the transfer of the first instance to reach the managed server', () =>
          (harness.UnreadBytesOnPort(managed.port) > 0 ? true : undefined));
      const queuedIdentifiers = await harness.StoreInstances(local, queued);
      await WaitForStatus('4 instances queued', (status) => status.InstancesPending === 4);
      await dashboard.WaitForText(dashboard.CounterCode('pending'), '4');
      await dashboard.WaitForState('sending');
      await AssertReadable(dashboard.StateBadge());
      assert.equal(await dashboard.SynchronizationRow('DICOM instances being sent:'), '1');
      await dashboard.Screenshot(artifacts, '06-sending');

      // Clearing abandons the transfer in flight at once, the server still
      // paused: that instance is cleared with the queued ones, and counted
      // as sent nowhere (the paused server may still store the bytes it
      // had received whole; they are sent again by a later replay).
      await Confirm(await PressAndAwaitConfirmation('Clear the pending synchronizations',
                                                    'Clear the pending synchronizations?'),
                    'Clear');
      await dashboard.WaitForText(dashboard.CounterCode('pending'), '0');
      await dashboard.WaitForToast('The pending synchronizations were cleared.');
      await WaitForStatus('nothing left in flight', (status) => status.InFlight === 0 && status.InstancesPending === 0);
      managed.Resume();
      const status = await Status();
      assert.equal(status.InstancesSuccess, 10);
      const managedUids = await ManagedSopInstanceUids();
      for (const uid of await LocalSopInstanceUids(queuedIdentifiers)) {
        assert.ok(!managedUids.includes(uid), `the queued instance ${uid} reached the managed server`);
      }
    } finally {
      managed.Resume();
    }

    // The worker runs again afterwards: a new instance is sent.
    await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 1));
    await WaitForStatus('the next instance sent', (status) => status.InstancesSuccess === 11);
    assert.deepEqual(browser.dialogs, []);
  });

  it('lists a failed instance while the managed server is down, then retries with the recovery option', async () => {
    const recovery = dashboard.Checkbox('Retry failed synchronizations and resume after a restart (recommended)');
    async function SetRecovery(on) {
      await recovery.setChecked(on);
      await dashboard.Button('Apply').click();
      await WaitForStatus('the recovery option saved', (status) => status.AutomatedRecovery === on);
    }
    const managedBefore = (await ManagedSopInstanceUids()).length;
    const port = managed.port;
    await managed.Stop();
    try {
      // Without the option, the batch fails for good: the error counter and
      // the list of recent failures show it on their own.
      await SetRecovery(false);
      const [failedIdentifier] = await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 1));
      await dashboard.WaitForText(dashboard.CounterCode('errors'), '1');
      const failures = dashboard.page.locator('table.recent-failures tbody tr');
      await failures.first().waitFor({ state: 'visible' });
      assert.equal(await failures.count(), 1);
      const [time, identifier, uid, reason, attempts] =
          (await failures.first().locator('td').allInnerTexts()).map(Normalize);
      const [listed] = await harness.GetJson(local.baseUrl + API + '/failures');
      assert.equal(ParisInstant(time), Date.parse(listed.Time));
      assert.equal(identifier, failedIdentifier);
      assert.deepEqual([uid], await LocalSopInstanceUids([failedIdentifier]));
      assert.notEqual(reason, '');
      assert.equal(attempts, '1');
      // An error: its counter turns red, and stays readable.
      assert.ok(IsRed(await dashboard.CounterColor('errors')), `${await dashboard.CounterColor('errors')}`);
      await AssertReadable(dashboard.CounterCode('errors'));
      assert.ok(IsGrey(await dashboard.CounterColor('success')));

      // "Export CSV" saves what the API answers as CSV.
      const [download] = await Promise.all([dashboard.page.waitForEvent('download'),
                                            dashboard.Button('Export CSV').click()]);
      assert.equal(download.suggestedFilename(), 'zenbar-cloud-failures.csv');
      const csv = fs.readFileSync(await download.path(), 'utf8');
      const served = await harness.Request('GET', local.baseUrl + API + '/failures', { headers: { Accept: 'text/csv' } });
      assert.equal(csv, served.body);
      assert.ok(csv.startsWith('ID,SOPInstanceUID,Reason,Time,Attempts\r\n') && csv.includes(failedIdentifier), csv);

      // "Retry" queues the row's instance again; the server still down, it
      // fails once more.
      await failures.first().getByRole('button', { name: `Retry instance ${failedIdentifier}`, exact: true }).click();
      await dashboard.WaitForText(dashboard.FailuresMessage(), '1 instance queued for another attempt.');
      await dashboard.WaitForText(failures.first().locator('td').nth(4), '2');
      await dashboard.WaitForText(dashboard.CounterCode('errors'), '2');
      await dashboard.page.locator('.recent-failures-card').scrollIntoViewIfNeeded();
      await dashboard.Screenshot(artifacts, '07-failures-with-retry', true);

      // With it, the next batch is held back and retried.
      await SetRecovery(true);
      await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 1));
      await dashboard.WaitForState('retrying', 5000);
      await AssertReadable(dashboard.StateBadge());
      await dashboard.WaitForText(dashboard.Announcement(), 'Synchronization state: Retrying.');
      const lastError = /^(\S+ \S+ \S+) \S/.exec(await dashboard.SynchronizationRow('Last error:'));
      assert.ok(lastError && LOCAL_TIME.test(lastError[1]), await dashboard.SynchronizationRow('Last error:'));
      const nextAttempt = /^next attempt at (.*)$/.exec(Normalize(await dashboard.page.locator('.next-retry').innerText()));
      assert.ok(nextAttempt, 'no next attempt');
      // The back-off is seconds long: the next attempt is about now.
      assert.ok(Math.abs(ParisInstant(nextAttempt[1]) - Date.now()) < 10 * 60000, nextAttempt[1]);
      await dashboard.Screenshot(artifacts, '07-retrying');
    } finally {
      // The same server again, on the same port and storage.
      managed = new harness.HostProcess(path.join(managed.folder, 'restarted'),
                                        Object.assign({}, managed.configuration, { HttpPort: port }));
      await managed.Start();
    }
    // The back-off waits 1 s, then 2, 4...: the retry comes within seconds.
    await dashboard.WaitForState('idle', 30000);
    await dashboard.WaitForText(dashboard.CounterCode('success'), '12');
    await dashboard.WaitForText(dashboard.Announcement(), 'Synchronization state: Idle.');
    // The failed instance stays where it is; the retried one arrived.
    assert.equal((await ManagedSopInstanceUids()).length, managedBefore + 1);
    assert.equal(await dashboard.Counter('errors'), '2');
    assert.equal(await dashboard.FailureRows().count(), 1);
  });

  it('brings the form back with "Disconnect"', async () => {
    const dialog = await PressAndAwaitConfirmation('Disconnect', 'Disconnect from the destination?');
    // It does not promise that what arrives meanwhile is sent later.
    await dashboard.WaitForText(dialog.locator('#confirm-dialog-text'),
                                'The DICOM instances that this Velkarn stores while it is disconnected are not sent ' +
                                'to Managed Velkarn server by Zenbar, not even once you connect again: after ' +
                                'connecting, a replay sends them. What was already sent stays there.');
    await Confirm(dialog, 'Disconnect');
    await dashboard.WaitForToast('Disconnected from the destination.');
    await dashboard.TestButton().waitFor({ state: 'visible' });
    await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);
    assert.equal(await dashboard.Button('Disconnect').count(), 0);
    assert.equal((await Status()).ActiveServer, undefined);
    await dashboard.WaitForState('disconnected');
    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.policyViolations, []);
    assert.deepEqual(browser.dialogs, []);
  });

  it('starts no replay and no retry without a destination, and says so', async () => {
    const CountScans = () => local.ReadLog().split('Starting a scan of all the available instances').length - 1;
    const scans = CountScans();
    const before = await Status();
    await dashboard.Button('Replay whole history').click();
    await dashboard.WaitForToast('No destination is connected');
    await Confirm(await PressAndAwaitConfirmation('Force synchronization of whole history',
                                                  'Send the whole history again?'),
                  'Force synchronization');
    await dashboard.page.locator('#action-toast .fa-exclamation-circle').waitFor({ state: 'visible' });
    await dashboard.WaitForToast('No destination is connected');
    await dashboard.Button('Retry all').click();
    await dashboard.WaitForText(dashboard.FailuresMessage(), 'No destination is connected.');
    await harness.Sleep(500);
    const after = await Status();
    assert.equal(after.InstancesPending, 0);
    assert.equal(after.InstancesReceived, before.InstancesReceived);
    assert.equal(after.InstancesDropped, before.InstancesDropped);  // nothing queued, so nothing dropped
    assert.equal(await dashboard.FailureRows().count(), 1);
    assert.equal(CountScans(), scans);
  });

  it('fits a phone\'s width, the failure list scrolling inside its card', async () => {
    await dashboard.page.setViewportSize({ width: 375, height: 667 });
    try {
      await dashboard.Open();
      await dashboard.FailureRows().first().waitFor({ state: 'visible' });
      const widths = await dashboard.PageWidths();
      assert.ok(widths.page <= widths.window, `the page is ${widths.page} px wide in a ${widths.window} px window`);
      const table = await dashboard.page.locator('.recent-failures-card .table-responsive').evaluate(
          (element) => ({ scroll: element.scrollWidth, client: element.clientWidth }));
      assert.ok(table.scroll > table.client, `the table fits (${JSON.stringify(table)}): nothing to scroll`);
      await dashboard.Screenshot(artifacts, '10-phone-width');
    } finally {
      await dashboard.page.setViewportSize({ width: 1280, height: 1000 });
    }
  });

  it('offers a replay of the instances stored while disconnected, once connected again', async () => {
    const before = await Status();
    const identifiers = await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 2));
    await WaitForStatus('two instances arrived while disconnected',
                        (status) => status.InstancesArrivedDisconnected === before.InstancesArrivedDisconnected + 2);
    assert.equal(await dashboard.ArrivedWhileDisconnected().count(), 0);  // no replay can start yet

    await dashboard.Destination('Managed Velkarn server by Zenbar').check();
    await dashboard.Parameter('URL').fill(MANAGED_URL);
    await dashboard.Parameter('Username').fill(USER);
    await dashboard.Parameter('Password').fill(PASSWORD);
    await dashboard.TestButton().click();
    await dashboard.WaitForText(dashboard.TestButton(), 'Success!');
    await dashboard.ConnectButton().click();
    await dashboard.WaitForToast('Connected to Managed Velkarn server by Zenbar.');

    assert.equal((await Status()).InstancesArrivedDisconnected, 2);
    await dashboard.WaitForText(dashboard.ArrivedWhileDisconnected().locator('p'),
                                '2 DICOM instances were stored while no destination was connected, and they ' +
                                'have not been sent. They are not sent automatically: "Replay" sends them now.');
    await dashboard.Screenshot(artifacts, '11-arrived-while-disconnected');
    const success = (await Status()).InstancesSuccess;
    const failedIdentifier = Normalize(await dashboard.FailureRows().first().locator('td').nth(1).innerText());

    await dashboard.ArrivedWhileDisconnected().getByRole('button', { name: 'Replay' }).click();
    await dashboard.WaitForToast('The replay of the whole history has started.');
    await dashboard.ArrivedWhileDisconnected().waitFor({ state: 'detached' });
    // The two, the instance of the failure list, which leaves it, and those
    // that clear-pending dropped earlier.
    await dashboard.FailureRows().first().waitFor({ state: 'detached' });
    await WaitForStatus('the replay done', (status) => status.InstancesSuccess >= success + 3 &&
                                                     status.InstancesPending === 0 && status.InFlight === 0);
    const managedUids = await ManagedSopInstanceUids();
    for (const uid of await LocalSopInstanceUids([...identifiers, failedIdentifier])) {
      assert.ok(managedUids.includes(uid), `${uid} was not replayed`);
    }
    assert.equal((await Status()).InstancesArrivedDisconnected, 0);
    assert.deepEqual(browser.scriptErrors, []);
  });

  it('reads the status only while the page is visible', async () => {
    const statusReads = [];
    const recordRead = (request) => {
      if (request.url().includes('/api/status')) {
        statusReads.push(Date.now());
      }
    };
    // What the browser does when the tab goes to the background, and back.
    async function SetHidden(hidden) {
      await dashboard.page.evaluate((value) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    }
    dashboard.page.on('request', recordRead);
    try {
      await harness.Sleep(4500);
      assert.ok(statusReads.length >= 2, `${statusReads.length} reads in 4.5 s while visible`);
      await SetHidden(true);
      await harness.Sleep(500);  // a read on its way may still end
      statusReads.length = 0;
      await harness.Sleep(4500);
      assert.deepEqual(statusReads, [], 'reads while hidden');
      await SetHidden(false);
      await harness.WaitFor('a read once visible again', () => (statusReads.length > 0 ? true : undefined), 1000);
    } finally {
      dashboard.page.off('request', recordRead);
    }
  });

  it('keeps the section menu reachable at a phone width', async () => {
    await dashboard.page.setViewportSize({ width: 375, height: 740 });
    try {
      await dashboard.Open();
      const menu = dashboard.Button('Sections');
      assert.equal(await dashboard.page.locator('nav.sidebar').isVisible(), false);
      await menu.click();
      await dashboard.page.locator('#section-menu.show').waitFor({ state: 'visible' });
      await dashboard.Screenshot(artifacts, '08-phone-menu');
      await dashboard.page.locator('#section-menu').getByRole('link', { name: 'Status' }).click();
      // The section title lands below the fixed top bar, and the menu folds.
      const title = dashboard.page.getByRole('heading', { name: 'Status', exact: true });
      await harness.WaitFor('the Status title in view', async () => {
        const box = await title.boundingBox();
        const bar = await dashboard.page.locator('nav.navbar').boundingBox();
        return box && box.y >= bar.y + bar.height - 1 && box.y + box.height <= 740 ? true : undefined;
      });
      await dashboard.page.locator('#section-menu').waitFor({ state: 'hidden' });
      assert.equal(await menu.getAttribute('aria-expanded'), 'false');
      await dashboard.Screenshot(artifacts, '09-phone-status', true);
    } finally {
      await dashboard.page.setViewportSize({ width: 1280, height: 1000 });
    }
    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.policyViolations, []);
  });
});
