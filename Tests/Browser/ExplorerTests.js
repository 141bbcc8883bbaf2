'use strict';
// The host's explorer page in a real browser: it runs the explorer script of
// every loaded plug-in, the plug-in's button "Configure Zenbar Cloud" appears
// once right after "lookup-result", leads to the dashboard, and the
// dashboard's "Back to Velkarn Explorer" leads back. Every file of the page
// loads, and its Content-Security-Policy, which allows no inline script, is
// never violated.

const harness = require('./BrowserHarness');

harness.SkipUnlessBrowserPresent();

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { DashboardPage, DASHBOARD_PATH, Normalize } = require('./DashboardPage');

describe('explorer page', () => {
  const artifacts = harness.MakeArtifactsFolder('explorer');
  const samplePlugin = process.env.SAMPLE_PLUGIN_PATH || '';
  let host;
  let browser;
  let page;
  const failedLoads = [];

  before(async () => {
    const plugins = [harness.RequireEnvironment('ZENBAR_PLUGIN_PATH')];
    if (samplePlugin) {
      plugins.unshift(samplePlugin);
    }
    host = new harness.HostProcess(path.join(artifacts, 'host'), { Plugins: plugins });
    await host.Start();
    browser = await harness.Browser.Launch();
    page = await browser.NewPage();
    page.on('response', (answer) => {
      if (answer.status() >= 400) {
        failedLoads.push(`${answer.status()} ${answer.url()}`);
      }
    });
    page.on('requestfailed', (request) => failedLoads.push(`${request.failure().errorText} ${request.url()}`));
  });

  after(async () => {
    if (browser) {
      await browser.Close();
    }
    if (host) {
      await host.Stop();
    }
  });

  async function ButtonCount() {
    return page.locator('#open-dicomweb-client').count();
  }

  it('shows "Configure Zenbar Cloud" once, right after "lookup-result"', async () => {
    await page.goto(host.baseUrl + '/');
    assert.equal(new URL(page.url()).pathname, '/explorer/index.html');
    await page.locator('#lookup.ui-page-active').waitFor({ state: 'visible' });

    const button = page.locator('#open-dicomweb-client .ui-block-b a');
    await button.waitFor({ state: 'visible' });
    assert.equal(Normalize(await button.innerText()), 'Configure Zenbar Cloud');
    // The page made a button of the link, from its data attributes.
    const classes = (await button.getAttribute('class')).split(/\s+/);
    assert.ok(classes.includes('ui-btn') && classes.includes('ui-icon-forward'), classes.join(' '));
    assert.equal(await ButtonCount(), 1);
    assert.equal(await page.evaluate(() => document.getElementById('lookup-result').nextElementSibling.id),
                 'open-dicomweb-client');
    assert.ok((await page.locator('#open-dicomweb-client').getAttribute('class')).split(/\s+/).includes('ui-grid-b'));
    if (samplePlugin) {
      // The other plug-in's script ran as well.
      assert.equal(await page.evaluate(() => window.sampleExplorerScript), true);
    }
    await page.screenshot({ path: path.join(artifacts, '01-explorer.png'), fullPage: true });

    // No broken image: every image of the page, and every background image
    // of its style, was found and decoded.
    const images = await page.evaluate(async () => {
      const sources = Array.from(document.images, (image) => image.src);
      for (const element of document.querySelectorAll('*')) {
        for (const pseudo of [null, '::before', '::after']) {
          for (const match of getComputedStyle(element, pseudo).backgroundImage.matchAll(/url\("([^"]*)"\)/g)) {
            sources.push(match[1]);
          }
        }
      }
      return Promise.all(sources.map((source) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve([source, image.naturalWidth]);
        image.onerror = () => resolve([source, 0]);
        image.src = source;
      })));
    });
    assert.deepEqual(images.filter(([, width]) => width === 0), []);
    assert.deepEqual(failedLoads, []);
    assert.deepEqual(browser.policyViolations, []);
  });

  it('serves its page under a policy that blocks inline scripts and framing', async () => {
    const headers = await browser.AssertPolicyBlocksInlineScripts(host.baseUrl + '/explorer/index.html',
                                                                  '#open-dicomweb-client a');
    const policy = headers['content-security-policy'];
    assert.match(policy, /frame-ancestors 'none'/);
    assert.doesNotMatch(policy, /unsafe/);
    assert.equal(headers['x-content-type-options'], 'nosniff');
    assert.equal(headers['referrer-policy'], 'no-referrer');
  });

  it('never doubles the button when the page is shown again', async () => {
    const shown = await page.evaluate(() => new Promise((resolve) => {
      let beforeShow = 0;
      $(document).on('pagebeforeshow', '#lookup', () => beforeShow++);
      $(document).one('pageshow', '#lookup', () => resolve(beforeShow));
      window.VelkarnExplorer.ShowPage('#lookup');
    }));
    assert.equal(shown, 1, 'the page was not shown again');
    assert.equal(await ButtonCount(), 1);
  });

  it('opens the dashboard, whose "Back to Velkarn Explorer" leads back', async () => {
    await page.locator('#open-dicomweb-client a').click();
    await page.waitForURL((url) => url.pathname === DASHBOARD_PATH);
    const dashboard = new DashboardPage(page, host);
    await dashboard.MainArea().waitFor({ state: 'visible' });
    await dashboard.Screenshot(artifacts, '02-dashboard-from-explorer');

    await page.getByRole('button', { name: 'Back to Velkarn Explorer' }).click();
    await page.waitForURL((url) => url.pathname === '/explorer/index.html');
    await page.locator('#open-dicomweb-client a').waitFor({ state: 'visible' });
    assert.equal(await ButtonCount(), 1);
    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.policyViolations, []);
    assert.deepEqual(browser.dialogs, []);
  });
});
