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
  rate: 'Transfer rate over the last minute:',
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

  // Why the destination could not be reached, under the red test button.
  TestDetails() {
    return this.page.locator('.test-connection-details');
  }

  ConnectError() {
    return this.page.locator('.connect-error');
  }

  StateBadge() {
    return this.page.locator('.state-badge');
  }

  // Waits until the state badge shows this state ("idle", "retrying"...).
  async WaitForState(state, timeoutMilliseconds = 20000) {
    return WaitFor(`the state "${state}"`, async () => {
      const badge = this.StateBadge();
      return ((await badge.count()) > 0 && (await badge.getAttribute('data-state')) === state) ? true : undefined;
    }, timeoutMilliseconds);
  }

  // The text of the row after one of the synchronization labels ("Last
  // error:"), white space normalised.
  async SynchronizationRow(label) {
    const row = this.page.locator(`xpath=//div[contains(@class,"synchronization-state")]` +
                                  `/div[contains(@class,"row")][div[normalize-space(.)="${label}"]]/div[2]`);
    return Normalize(await row.innerText());
  }

  Announcement() {
    return this.page.locator('#status-announcement');
  }

  ConfirmationDialog() {
    return this.page.locator('#confirm-dialog');
  }

  // Waits for the toast that follows a successful action.
  async WaitForToast(text) {
    return this.WaitForText(this.page.locator('#action-toast.show .toast-body'), text);
  }

  // WCAG contrast ratio of the element's text against the first opaque
  // background behind it (white when none is set).
  async ContrastRatio(locator) {
    return locator.evaluate((element) => {
      function Channels(color) {
        const match = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(color);
        return match ? { rgb: [match[1], match[2], match[3]].map(Number),
                         alpha: match[4] === undefined ? 1 : Number(match[4]) } : null;
      }
      function Luminance(rgb) {
        const linear = rgb.map((value) => {
          const c = value / 255;
          return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
        });
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
      }
      let background = [255, 255, 255];
      for (let node = element; node !== null; node = node.parentElement) {
        const color = Channels(getComputedStyle(node).backgroundColor);
        if (color !== null && color.alpha === 1) {
          background = color.rgb;
          break;
        }
      }
      const foreground = Luminance(Channels(getComputedStyle(element).color).rgb);
      const behind = Luminance(background);
      return (Math.max(foreground, behind) + 0.05) / (Math.min(foreground, behind) + 0.05);
    });
  }

  Button(label, exact = false) {
    return this.page.getByRole('button', { name: label, exact });
  }

  FailureRows() {
    return this.page.locator('table.recent-failures tbody tr');
  }

  // What the last retry or export of the failure list answered.
  FailuresMessage() {
    return this.page.locator('.failures-message');
  }

  // The notice of the instances stored while no destination was connected.
  ArrivedWhileDisconnected() {
    return this.page.locator('.arrived-disconnected');
  }

  // The notice of a destination set by the server's configuration file.
  ProvisionedNotice() {
    return this.page.locator('.provisioned');
  }

  // "sent" or "queue": the chart of the last hour and its text alternative.
  Chart(name) {
    return this.page.locator(`.${name}-chart`);
  }

  async ChartSummary(name) {
    return Normalize(await this.Chart(name).locator('figcaption').innerText());
  }

  // [red, green, blue] of a counter's text.
  async CounterColor(name) {
    const color = await this.CounterCode(name).first().evaluate((element) => getComputedStyle(element).color);
    return /rgba?\((\d+), (\d+), (\d+)/.exec(color).slice(1, 4).map(Number);
  }

  // How wide the page is, against the window: a page wider than its window
  // scrolls sideways.
  async PageWidths() {
    return this.page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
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

  // Writes the screenshot into the artifacts folder and prints its path, so
  // that the test output leads to it. The whole page is taken from its top,
  // where the fixed top bar belongs; "viewOnly" takes what the screen shows.
  async Screenshot(folder, name, viewOnly = false) {
    const file = `${folder}/${name}.png`;
    if (!viewOnly) {
      await this.page.evaluate(() => window.scrollTo(0, 0));
    }
    await this.page.screenshot({ path: file, fullPage: !viewOnly });
    console.log(`Screenshot: ${file}`);
    return file;
  }
}

module.exports = { DashboardPage, DASHBOARD_PATH, Normalize };
