'use strict';
// The dashboard of a host whose configuration file sets the destination and
// the options (section "ZenbarCloud"): it shows them, says where they come
// from, and offers no control that the API would refuse.

const harness = require('./BrowserHarness');

harness.SkipUnlessBrowserPresent();

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { DashboardPage } = require('./DashboardPage');

describe('provisioned dashboard', () => {
  const artifacts = harness.MakeArtifactsFolder('dashboard-provisioned');
  let browser;
  let host;

  before(async () => {
    const passwordFile = path.join(artifacts, 'zenbar-cloud.password');
    fs.writeFileSync(passwordFile, 'site-password\n', { mode: 0o600 });
    host = new harness.HostProcess(path.join(artifacts, 'local'), {
      Plugins: [harness.RequireEnvironment('ZENBAR_PLUGIN_PATH')],
      ZenbarCloud: {
        Destination: {
          id: 'velkarn-cloud',
          Url: 'https://velkarn.zenbar.cloud/site/',
          username: 'site',
          PasswordFile: passwordFile,
        },
        AutomatedRouting: false,
      },
    });
    await host.Start();
    browser = await harness.Browser.Launch();
  });

  after(async () => {
    if (browser) {
      await browser.Close();
    }
    if (host) {
      await host.Stop();
    }
  });

  it('shows the destination as provisioned, without "Disconnect" and with the options locked', async () => {
    const dashboard = new DashboardPage(await browser.NewPage(), host);
    await dashboard.Open();
    await dashboard.ProvisionedNotice().waitFor({ state: 'visible' });
    assert.match(await dashboard.ProvisionedNotice().innerText(), /section "ZenbarCloud" of the server's configuration file/);
    assert.match(await dashboard.MainArea().innerText(), /https:\/\/velkarn\.zenbar\.cloud\/site\//);
    assert.equal(await dashboard.Button('Disconnect').count(), 0);

    const routing = dashboard.Checkbox('Automated routing of newly received instances');
    assert.equal(await routing.isChecked(), false);
    assert.equal(await routing.isDisabled(), true);
    assert.equal(await dashboard.Button('Apply').isDisabled(), true);
    // Actions that change no setting stay available.
    assert.equal(await dashboard.Button('Replay whole history').isDisabled(), false);
    await dashboard.Screenshot(artifacts, '01-provisioned');
    assert.deepEqual(browser.dialogs, []);
  });
});
