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
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { DashboardPage } = require('./DashboardPage');

const USER = 'demo';
const PASSWORD = 'demo-password';
const MANAGED_URL = `https://${harness.MANAGED_HOST_NAME}/`;
const API = '/plugins/zenbar-cloud/api';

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

  function CountLogLines(host, text) {
    return host.ReadLog().split('\n').filter((line) => line.includes(text)).length;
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

    browser = await harness.Browser.Launch();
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
    await dashboard.Screenshot(artifacts, '01-loaded');

    assert.equal(await dashboard.Destination('Dryx Web publication portal by Zenbar').isChecked(), true);
    assert.equal(await dashboard.Destination('Managed Velkarn server by Zenbar').isChecked(), false);
    // Both kinds are primary: the partner list holds only its prompt, and is
    // disabled while a primary destination is chosen.
    const partners = dashboard.page.locator('select.partner-list');
    assert.deepEqual(await partners.locator('option').allTextContents(), ['Choose your partner...']);
    assert.equal(await partners.isDisabled(), true);
    // Choosing the partners shows no parameters until a partner is chosen.
    await dashboard.Destination('Zenbar partners').check();
    assert.equal(await partners.isDisabled(), false);
    assert.equal(await dashboard.TestButton().count(), 0);
    await dashboard.Destination('Dryx Web publication portal by Zenbar').check();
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
    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.dialogs, []);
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

  it('shows "Cannot contact server" without an alert when the managed server rejects the credentials', async () => {
    await dashboard.Parameter('URL').fill(MANAGED_URL);
    await dashboard.Parameter('Username').fill(USER);
    await dashboard.Parameter('Password').fill('not-the-password');
    await dashboard.TestButton().click();
    await dashboard.WaitForText(dashboard.TestButton(), 'Cannot contact server Try again');
    assert.equal(await dashboard.RefusalAlert().count(), 0);
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);
  });

  it('enables "Connect" after a successful test', async () => {
    await dashboard.Parameter('Password').fill(PASSWORD);
    await dashboard.TestButton().click();
    await dashboard.WaitForText(dashboard.TestButton(), 'Success!');
    assert.equal(await dashboard.ConnectButton().isEnabled(), true);
    await dashboard.Screenshot(artifacts, '03-test-succeeded');
  });

  it('hides "Success!" and disables "Connect" when another destination is chosen', async () => {
    await dashboard.Destination('Dryx Web publication portal by Zenbar').check();
    await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);

    // Coming back does not bring the earlier success back either.
    await dashboard.Destination('Managed Velkarn server by Zenbar').check();
    await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);
  });

  it('connects and shows the active server with its description and URL', async () => {
    await dashboard.TestButton().click();
    await dashboard.WaitForText(dashboard.TestButton(), 'Success!');
    await dashboard.ConnectButton().click();

    await dashboard.Button('Disconnect').waitFor({ state: 'visible' });
    const destination = dashboard.page.locator('main.main-area');
    await dashboard.WaitForText(destination.locator('.form-control-plaintext'), 'Managed Velkarn server by Zenbar');
    await dashboard.WaitForText(destination.getByText('URL:'), `URL: ${MANAGED_URL}`);
    assert.equal(await dashboard.TestButton().count(), 0);
    // The password is never shown back.
    assert.equal((await dashboard.page.content()).includes(PASSWORD), false);
    await dashboard.Screenshot(artifacts, '04-connected');

    const status = await Status();
    assert.deepEqual(status.ActiveServer, { Description: 'Managed Velkarn server by Zenbar', URL: MANAGED_URL });
    assert.equal(status.HasCertificates, true);
  });

  it('shows the counters of the stored instances after "Refresh status"', async () => {
    const identifiers = await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 3));
    await WaitForStatus('3 instances sent', (status) => status.InstancesSuccess === 3);
    // The page shows what it read last until asked again.
    assert.equal(await dashboard.Counter('success'), '0');

    await dashboard.Button('Refresh status').click();
    await dashboard.WaitForText(dashboard.CounterCode('success'), '3');
    assert.deepEqual(await dashboard.Counters(), { pending: '0', success: '3', size: '0.0 MB', errors: '0' });
    assert.deepEqual(await ManagedSopInstanceUids(), (await LocalSopInstanceUids(identifiers)).sort());
    await dashboard.Screenshot(artifacts, '05-counters');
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
    await dashboard.Button('Force synchronization of whole history').click();
    await WaitForStatus('the whole history sent again', (status) => status.InstancesSuccess === 10);
    await harness.Sleep(500);
    const status = await Status();
    assert.equal(status.InstancesSuccess, 10);
    assert.equal(status.InstancesError, 0);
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
      const inFlightIdentifiers = await harness.StoreInstances(local, [inFlight]);
      // Once the worker has taken the instance, its batch closes after a
      // 100 ms wait for more; past that, the upload is stuck on the paused
      // server. (Unread bytes alone are no proof: the close of an earlier
      // TLS connection also leaves bytes there.)
      await WaitForStatus('the first instance taken by the worker', (status) => status.InstancesPending === 0);
      await harness.Sleep(500);
      await harness.WaitFor('the transfer of the first instance to reach the managed server', () =>
          (harness.UnreadBytesOnPort(managed.port) > 0 ? true : undefined));
      await harness.StoreInstances(local, queued);
      await WaitForStatus('4 instances queued', (status) => status.InstancesPending === 4);
      await dashboard.Button('Refresh status').click();
      await dashboard.WaitForText(dashboard.CounterCode('pending'), '4');
      await dashboard.Screenshot(artifacts, '06-pending');

      // Clearing waits for the transfer in flight, so the server wakes up
      // once the plug-in has begun to clear.
      await dashboard.Button('Clear the pending synchronizations').click();
      await harness.WaitFor('the clearing to begin', () =>
          (CountLogLines(local, 'Clearing all the pending synchronizations') > 0 ? true : undefined));
      managed.Resume();

      await dashboard.WaitForText(dashboard.CounterCode('pending'), '0');
      await WaitForStatus('the in-flight instance sent', (status) => status.InstancesSuccess === 11);
      const managedUids = await ManagedSopInstanceUids();
      assert.equal(managedUids.length, 6, 'only the instance in flight reached the managed server');
      assert.ok(managedUids.includes((await LocalSopInstanceUids(inFlightIdentifiers))[0]));
    } finally {
      managed.Resume();
    }

    // The worker runs again afterwards: a new instance is sent.
    await harness.StoreInstances(local, harness.MakeDicomInstances(artifacts, 1));
    await WaitForStatus('the next instance sent', (status) => status.InstancesSuccess === 12);
    assert.deepEqual(browser.dialogs, []);
  });

  it('brings the form back with "Disconnect"', async () => {
    await dashboard.Button('Disconnect').click();
    await dashboard.TestButton().waitFor({ state: 'visible' });
    await dashboard.WaitForText(dashboard.TestButton(), 'Test connection');
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);
    assert.equal(await dashboard.Button('Disconnect').count(), 0);
    assert.equal((await Status()).ActiveServer, undefined);
    await dashboard.Screenshot(artifacts, '07-disconnected');
    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.dialogs, []);
  });
});
