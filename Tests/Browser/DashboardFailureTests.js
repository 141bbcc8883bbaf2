'use strict';
// What the dashboard shows when something is wrong: no readable certificates,
// a destination list that cannot be loaded, and a host that went away while
// the page was open. Every failure ends in the page's own alert or message,
// never in a blank page or a silent button.

const harness = require('./BrowserHarness');

harness.SkipUnlessBrowserPresent();

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { DashboardPage } = require('./DashboardPage');

describe('dashboard failures', () => {
  const artifacts = harness.MakeArtifactsFolder('dashboard-failures');
  const hosts = [];
  let browser;

  async function StartHost(name, configuration) {
    const host = new harness.HostProcess(path.join(artifacts, name), Object.assign({
      Plugins: [harness.RequireEnvironment('ZENBAR_PLUGIN_PATH')],
    }, configuration));
    hosts.push(host);
    await host.Start();
    return host;
  }

  before(async () => {
    browser = await harness.Browser.Launch();
  });

  after(async () => {
    if (browser) {
      await browser.Close();
    }
    for (const host of hosts) {
      await host.Stop();
    }
  });

  it('warns about the certificates unless the host has a readable authority file', async () => {
    // The host refuses to start with an authority file that it cannot read,
    // but the plug-in reads the file again at each status: one that goes
    // away while the host runs brings the warning on the next periodic load.
    const authority = path.join(artifacts, 'authority.pem');
    fs.copyFileSync(harness.MakeCertificates(path.join(artifacts, 'certificates')).ca, authority);
    const cases = [
      { name: 'no-option', configuration: {} },
      { name: 'file-removed', configuration: { HttpsCACertificates: authority },
        removeAfterStart: authority },
    ];
    for (const { name, configuration, removeAfterStart } of cases) {
      const host = await StartHost(name, configuration);
      const dashboard = new DashboardPage(await browser.NewPage(), host);
      await dashboard.Open();
      if (removeAfterStart) {
        await dashboard.WaitForText(dashboard.CounterCode('success'), '0');  // the status is loaded
        assert.equal(await dashboard.CertificateWarning().count(), 0, name);
        fs.rmSync(removeAfterStart);
      }
      await dashboard.CertificateWarning().waitFor({ state: 'visible' });
      // Everything else works: the counters are there, the installation is fine.
      assert.equal(await dashboard.InstallationAlert().count(), 0, name);
      assert.equal(await dashboard.Counter('success'), '0', name);
      await dashboard.Screenshot(artifacts, `01-certificate-warning-${name}`);
      await dashboard.page.close();
      await host.Stop();
    }
    assert.deepEqual(browser.dialogs, []);
  });

  it('alerts "Internal error, cannot load the plugin" when the destinations cannot be loaded', async () => {
    const host = await StartHost('destinations', {});
    const failures = [
      { name: 'server-error', answer: (route) => route.fulfill({ status: 500, body: 'failure' }) },
      { name: 'not-a-list', answer: (route) => route.fulfill({ status: 200, contentType: 'application/json',
                                                               body: '{"key": "dryx"}' }) },
      { name: 'connection-lost', answer: (route) => route.abort('connectionreset') },
    ];
    for (const { name, answer } of failures) {
      browser.dialogs.length = 0;
      const page = await browser.NewPage();
      await page.route('**/api/destinations*', answer);
      const dashboard = new DashboardPage(page, host);
      await page.goto(dashboard.url);
      await harness.WaitForDialog(browser, 'Internal error, cannot load the plugin');
      // The main area stays hidden, but the page is not blank.
      assert.equal(await dashboard.MainArea().isVisible(), false, name);
      assert.equal(await page.locator('nav.navbar img').isVisible(), true, name);
      assert.equal(await page.getByRole('link', { name: 'Destination' }).isVisible(), true, name);
      await dashboard.Screenshot(artifacts, `02-destinations-${name}`);
      await page.close();
    }
  });

  it('reports every action that the host can no longer answer', async () => {
    const host = await StartHost('stopped', {});
    const dashboard = new DashboardPage(await browser.NewPage(), host);
    await dashboard.Open();
    await dashboard.Parameter('URL').fill('https://site.dryx.zenbar.cloud/');
    await dashboard.Parameter('API key').fill('DryxKey 0123456789');
    await host.Stop();
    browser.dialogs.length = 0;

    // The dangerous ones ask first, then fail the same way.
    const actions = { 'Replay whole history': null, 'Force synchronization of whole history': 'Force synchronization',
                      'Clear the pending synchronizations': 'Clear' };
    for (const [action, confirmation] of Object.entries(actions)) {
      await dashboard.Button(action).click();
      if (confirmation !== null) {
        const dialog = dashboard.ConfirmationDialog();
        await dialog.getByRole('button', { name: confirmation, exact: true }).click();
        await dialog.waitFor({ state: 'hidden' });
      }
      await harness.WaitForDialog(browser, 'Error during the action');
      browser.dialogs.length = 0;
    }

    await dashboard.Button('Apply').click();
    await dashboard.page.getByText('Cannot save the options').waitFor({ state: 'visible' });

    // A test that fails on the way shows the red button without a sentence.
    await dashboard.TestButton().click();
    await dashboard.WaitForText(dashboard.TestButton(), 'Cannot contact server Try again');
    assert.equal(await dashboard.RefusalAlert().count(), 0);
    assert.equal(await dashboard.ConnectButton().isDisabled(), true);

    // The status cannot be read: the next periodic load puts the
    // installation alert in place of the certificate warning, and the
    // counters show nothing.
    await dashboard.InstallationAlert().waitFor({ state: 'visible' });
    await dashboard.WaitForText(dashboard.Announcement(), 'The status of the synchronization cannot be read.');
    assert.equal(await dashboard.CertificateWarning().count(), 0);
    assert.deepEqual(await dashboard.Counters(), { pending: '', success: '', size: '', errors: '' });
    await dashboard.Screenshot(artifacts, '03-host-gone');
    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.policyViolations, []);
  });
});
