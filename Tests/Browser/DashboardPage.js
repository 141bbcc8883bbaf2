'use strict';
// The dashboard as the browser tests see it: the elements they read and press,
// found the way an administrator finds them (labels and button texts).

const { WaitFor } = require('./BrowserHarness');

const DASHBOARD_PATH = '/plugins/zenbar-cloud/app/index.html';

const COUNTERS = {
  pending: 'DICOM instances waiting to be processed:',
  success: 'Successfully transfered DICOM instances:',
  size: 'Total size of the transfered DICOM instances:',
  errors: 'Errors during transfers (check your log files):',
};

function Normalize(text) {
  return (text || '').replace(/\s+/g, ' ').trim();
}

class DashboardPage {
  constructor(page, host) {
    this.page = page;
    this.host = host;
  }

  get url() {
    return this.host.baseUrl + DASHBOARD_PATH;
  }

  // Opens the page and waits until the destinations are loaded (the main
  // area is shown only then).
  async Open() {
    await this.page.goto(this.url);
    await this.MainArea().waitFor({ state: 'visible' });
  }

  MainArea() {
    return this.page.locator('main.main-area');
  }

  Destination(description) {
    return this.page.getByLabel(description, { exact: true });
  }

  Parameter(name) {
    return this.page.getByLabel(name, { exact: true });
  }

  TestButton() {
    return this.page.locator('button.test-connection');
  }

  ConnectButton() {
    return this.page.locator('button.connect');
  }

  RefusalAlert() {
    return this.page.locator('.test-connection-error');
  }

  Button(label) {
    return this.page.getByRole('button', { name: label });
  }

  Checkbox(label) {
    return this.page.getByLabel(label, { exact: true });
  }

  CertificateWarning() {
    return this.page.getByText('No certificates are provided to validate remote Web servers using HTTPS');
  }

  InstallationAlert() {
    return this.page.getByText('The synchronization plugin is not correctly installed.');
  }

  // The value shown in code style after one of the four counter labels
  // ("pending", "success", "size", "errors").
  CounterCode(name) {
    return this.page.locator(
        `xpath=//div[contains(@class,"row")][div[normalize-space(.)="${COUNTERS[name]}"]]//code`);
  }

  // The counter's text; empty when nothing is shown.
  async Counter(name) {
    const code = this.CounterCode(name);
    return (await code.count()) === 0 ? '' : Normalize(await code.first().textContent());
  }

  async Counters() {
    return {
      pending: await this.Counter('pending'),
      success: await this.Counter('success'),
      size: await this.Counter('size'),
      errors: await this.Counter('errors'),
    };
  }

  // Waits until "locator" shows exactly "text" (white space normalised).
  async WaitForText(locator, text) {
    return WaitFor(`the text "${text}"`, async () => {
      if ((await locator.count()) === 0) {
        return undefined;
      }
      return Normalize(await locator.first().innerText()) === text ? true : undefined;
    });
  }

  async Screenshot(folder, name) {
    await this.page.screenshot({ path: `${folder}/${name}.png`, fullPage: true });
  }
}

module.exports = { DashboardPage, DASHBOARD_PATH, Normalize };
