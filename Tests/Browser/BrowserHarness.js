'use strict';
// What the browser tests share: real velkarn-host processes on loopback ports
// chosen at run time, a certificate authority for the local "managed server",
// generated DICOM instances, plain HTTP(S) calls to the REST API, and Debian's
// chromium driven by playwright-core.
//
// The build hands the paths over in the environment:
//   VELKARN_HOST_EXECUTABLE  velkarn-host
//   ZENBAR_PLUGIN_PATH       libZenbarCloud.so
//   SAMPLE_PLUGIN_PATH       the sample plug-in of the host's tests (optional)
//   BROWSER_TEST_ARTIFACTS   folder for screenshots and host logs (build tree)
//   CHROMIUM_EXECUTABLE      the browser (default /usr/bin/chromium)

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');

const SOURCE_ROOT = path.resolve(__dirname, '..', '..');
const MANAGED_HOST_NAME = 'velkarn.zenbar.cloud';
const CHROMIUM = process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium';
const SKIP_EXIT_CODE = 77;  // CTest's SKIP_RETURN_CODE for these tests

// Exits with the skip code, and a sentence saying why, when the browser is not
// installed. Anything else missing is a failure, not a skip.
function SkipUnlessBrowserPresent() {
  if (!fs.existsSync(CHROMIUM)) {
    console.log(`Browser tests skipped: ${CHROMIUM} is not installed (Debian package chromium).`);
    process.exit(SKIP_EXIT_CODE);
  }
}

function RequireEnvironment(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set: run the browser tests through CTest`);
  }
  return value;
}

function LoadPlaywright() {
  try {
    return require('playwright-core');
  } catch (error) {
    throw new Error('playwright-core is not installed in Tests/Browser/node_modules: ' +
                    'run scripts/install-dependencies.sh (npm ci from Tests/Browser/package-lock.json)');
  }
}

// The folder of this test file's artifacts, emptied first.
function MakeArtifactsFolder(testName) {
  const root = process.env.BROWSER_TEST_ARTIFACTS || path.join(os.tmpdir(), 'zenbar-browser-artifacts');
  const folder = path.join(root, testName);
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

function Sleep(milliseconds) {
  return new Promise((resolve) => setTimeout(resolve, milliseconds));
}

// Calls "probe" until it returns a value that is not undefined; throws with
// "what" after the timeout.
async function WaitFor(what, probe, timeoutMilliseconds = 20000) {
  const deadline = Date.now() + timeoutMilliseconds;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) {
        return value;
      }
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`Timed out waiting for ${what}` + (last ? `: ${last.message}` : ''));
    }
    await Sleep(100);
  }
}

// Every host process started by this file, so that an exit for any reason
// (failed assertion, exception, signal) still ends them.
const runningHosts = new Set();
process.on('exit', () => {
  for (const host of runningHosts) {
    host.KillNow();
  }
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => process.exit(130));
}

// One velkarn-host process. The configuration is written into "folder" with
// "HttpPort" 0 (the host picks a free port and logs it) and, unless given,
// "StorageDirectory" in that folder. Its log goes to "<folder>/host.log".
class HostProcess {
  constructor(folder, configuration) {
    this.folder = folder;
    this.configuration = Object.assign({ HttpPort: 0, StorageDirectory: path.join(folder, 'Storage') },
                                       configuration);
    this.logPath = path.join(folder, 'host.log');
    this.child = null;
    this.port = 0;
  }

  get scheme() {
    return this.configuration.SslEnabled ? 'https' : 'http';
  }

  get baseUrl() {
    return `${this.scheme}://127.0.0.1:${this.port}`;
  }

  ReadLog() {
    return fs.existsSync(this.logPath) ? fs.readFileSync(this.logPath, 'utf8') : '';
  }

  // Resolves once the host logged "Velkarn has started"; rejects, with the
  // log, when it exits before or does not start within 30 s.
  async Start() {
    fs.mkdirSync(this.folder, { recursive: true });
    const configurationPath = path.join(this.folder, 'configuration.json');
    fs.writeFileSync(configurationPath, JSON.stringify(this.configuration, null, 2));

    // Outgoing requests of the host must reach the local servers directly.
    const environment = Object.assign({}, process.env);
    for (const name of Object.keys(environment)) {
      if (/^(https?|all|no)_proxy$/i.test(name)) {
        delete environment[name];
      }
    }

    const log = fs.openSync(this.logPath, 'a');
    // --verbose: the start line and the port are info lines.
    this.child = childProcess.spawn(RequireEnvironment('VELKARN_HOST_EXECUTABLE'), ['--verbose', configurationPath],
                                    { env: environment, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    runningHosts.add(this);
    let exitCode = null;
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => {
      exitCode = (code !== null ? code : signal);
      runningHosts.delete(this);
      resolve(exitCode);
    }));

    await WaitFor(`"Velkarn has started" in ${this.logPath}`, () => {
      if (exitCode !== null) {
        throw new Error(`velkarn-host exited (${exitCode}) before starting:\n${this.ReadLog()}`);
      }
      return this.ReadLog().includes('Velkarn has started') ? true : undefined;
    }, 30000).catch((error) => {
      throw new Error(`${error.message}\n${this.ReadLog()}`);
    });

    const listening = /listening on [0-9.]+:(\d+)/.exec(this.ReadLog());
    assert.ok(listening, `no listening port in the log of velkarn-host:\n${this.ReadLog()}`);
    this.port = Number(listening[1]);
  }

  // Freezes the process (SIGSTOP): connections are still accepted by the
  // kernel but never answered, as with a remote server that hangs.
  Pause() {
    this.child.kill('SIGSTOP');
  }

  Resume() {
    this.child.kill('SIGCONT');
  }

  // SIGTERM, then SIGKILL after 20 s. Resolves to the exit code.
  async Stop() {
    if (!runningHosts.has(this)) {
      return this.exited;
    }
    this.child.kill('SIGCONT');
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.KillNow(), 20000);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }

  KillNow() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
    }
  }
}

// Bytes that arrived on the connections accepted on this local TCP port and
// that the server has not read yet (from /proc/net/tcp and tcp6). Non-zero
// while a paused server is being sent a request.
function UnreadBytesOnPort(port) {
  let total = 0;
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    if (!fs.existsSync(table)) {
      continue;
    }
    for (const line of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 5) {
        continue;
      }
      const localPort = parseInt(fields[1].split(':')[1], 16);
      const listening = (fields[3] === '0A');
      if (localPort === port && !listening) {
        total += parseInt(fields[4].split(':')[1], 16);
      }
    }
  }
  return total;
}

// A certificate authority and a certificate of "hostName" signed by it, made
// by the demo's openssl script: { ca, serverCertificate, serverKey }.
function MakeCertificates(folder, hostName = MANAGED_HOST_NAME) {
  childProcess.execFileSync(path.join(SOURCE_ROOT, 'scripts', 'demo', 'make-certificates.sh'), [folder, hostName],
                            { stdio: 'inherit' });
  return {
    ca: path.join(folder, 'ca.pem'),
    serverCertificate: path.join(folder, 'server.pem'),
    serverKey: path.join(folder, 'server.key'),
  };
}

// "count" new DICOM instances of one new study (DCMTK's command-line tools),
// as buffers.
let generatedBatches = 0;
function MakeDicomInstances(folder, count) {
  const target = path.join(folder, `instances-${++generatedBatches}`);
  childProcess.execFileSync(path.join(SOURCE_ROOT, 'scripts', 'demo', 'generate-instances.sh'),
                            [target, String(count), 'Browser^Test'], { stdio: 'inherit' });
  return fs.readdirSync(target).sort().map((name) => fs.readFileSync(path.join(target, name)));
}

// One HTTP(S) request: { status, headers, body (text) }. "options" may hold
// "body" (string or Buffer), "headers", "ca" (PEM path), "user" and
// "password", and "servername" (TLS name) with "connectTo" ("address:port").
function Request(method, url, options = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const headers = Object.assign({}, options.headers || {});
    if (options.user !== undefined) {
      headers.Authorization = 'Basic ' + Buffer.from(`${options.user}:${options.password}`).toString('base64');
    }
    const body = options.body === undefined ? null : Buffer.from(options.body);
    if (body !== null) {
      headers['Content-Length'] = body.length;
    }
    const secure = target.protocol === 'https:';
    const parameters = {
      method,
      host: target.hostname,
      port: target.port || (secure ? 443 : 80),
      path: target.pathname + target.search,
      headers,
      timeout: 60000,
    };
    if (options.connectTo) {
      const [address, port] = options.connectTo.split(':');
      parameters.host = address;
      parameters.port = Number(port);
      parameters.servername = target.hostname;
      headers.Host = target.host;
    }
    if (secure && options.ca) {
      parameters.ca = fs.readFileSync(options.ca);
    }
    const request = (secure ? https : http).request(parameters, (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => resolve({ status: answer.statusCode, headers: answer.headers,
                                       body: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('timeout', () => request.destroy(new Error(`timeout: ${method} ${url}`)));
    request.on('error', reject);
    if (body !== null) {
      request.write(body);
    }
    request.end();
  });
}

// GET of a JSON document that must answer 200.
async function GetJson(url, options = {}) {
  const answer = await Request('GET', url, options);
  assert.equal(answer.status, 200, `GET ${url}: ${answer.body}`);
  return JSON.parse(answer.body);
}

// Stores the instances in a host; returns their identifiers.
async function StoreInstances(host, instances) {
  const identifiers = [];
  for (const instance of instances) {
    const answer = await Request('POST', `${host.baseUrl}/instances`, { body: instance });
    assert.equal(answer.status, 200, `storing an instance: ${answer.body}`);
    identifiers.push(JSON.parse(answer.body).ID);
  }
  return identifiers;
}

// Chromium from Debian, headless, with a fresh profile that is removed on
// close. Every dialog is accepted and recorded, and so are script errors.
// "contextOptions" may set what the browser's user has chosen, such as
// "timezoneId" and "locale".
class Browser {
  static async Launch(contextOptions = {}) {
    const { chromium } = LoadPlaywright();
    const browser = new Browser();
    browser.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zenbar-chromium-'));
    browser.context = await chromium.launchPersistentContext(browser.profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 1280, height: 1000 },
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
      ...contextOptions,
    });
    browser.context.setDefaultTimeout(20000);
    browser.dialogs = [];
    browser.scriptErrors = [];
    browser.policyViolations = [];
    browser.pages = new Set();
    // What a page's Content-Security-Policy blocked, as the page itself
    // hears of it (the event "securitypolicyviolation"); the console's own
    // report is recorded by NewPage.
    await browser.context.exposeBinding('reportPolicyViolation', ({ page }, text) => {
      if (browser.pages.has(page)) {
        browser.policyViolations.push(text);
      }
    });
    await browser.context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        window.reportPolicyViolation(`${event.effectiveDirective} blocked ${event.blockedURI || 'an inline part'} ` +
                                     `(${event.sourceFile}:${event.lineNumber})`);
      });
    });
    return browser;
  }

  // A page whose dialogs, script errors and policy violations are recorded.
  async NewPage() {
    const page = await this.context.newPage();
    this.pages.add(page);
    page.on('dialog', (dialog) => {
      this.dialogs.push(dialog.message());
      dialog.accept().catch(() => {});
    });
    page.on('pageerror', (error) => this.scriptErrors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error' && /Content Security Policy/i.test(message.text())) {
        this.policyViolations.push(message.text());
      }
    });
    return page;
  }

  // Loads "url" in a page of its own (whose reports are not recorded) and
  // proves that the Content-Security-Policy of its answer is in force: once
  // "readySelector" is visible, an inline script added to the page does not
  // run, and the browser reports it both as an event and on the console.
  // Resolves with the answer's headers.
  async AssertPolicyBlocksInlineScripts(url, readySelector) {
    const page = await this.context.newPage();
    try {
      const consoleReports = [];
      page.on('console', (message) => {
        if (message.type() === 'error' && /Content Security Policy/i.test(message.text())) {
          consoleReports.push(message.text());
        }
      });
      const answer = await page.goto(url);
      await page.locator(readySelector).first().waitFor({ state: 'visible' });
      const outcome = await page.evaluate(() => new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (event) => resolve(event.effectiveDirective),
                                  { once: true });
        const script = document.createElement('script');
        script.textContent = 'window.inlineScriptRan = true;';
        document.body.appendChild(script);
      }).then((directive) => ({ directive, ran: window.inlineScriptRan === true })));
      assert.equal(outcome.ran, false, 'an inline script ran');
      assert.equal(outcome.directive, 'script-src-elem');
      await WaitFor('the console\'s report of the blocked inline script',
                    () => (consoleReports.some((text) => /inline script/.test(text)) ? true : undefined));
      return answer.allHeaders();
    } finally {
      await page.close();
    }
  }

  async Close() {
    if (this.context) {
      await this.context.close().catch(() => {});
    }
    if (this.profile) {
      fs.rmSync(this.profile, { recursive: true, force: true });
    }
  }
}

// Resolves once a dialog with this text was shown.
function WaitForDialog(browser, text) {
  return WaitFor(`the browser alert "${text}" (seen: ${JSON.stringify(browser.dialogs)})`,
                 () => (browser.dialogs.includes(text) ? true : undefined));
}

module.exports = {
  Browser,
  GetJson,
  HostProcess,
  MANAGED_HOST_NAME,
  MakeArtifactsFolder,
  MakeCertificates,
  MakeDicomInstances,
  Request,
  RequireEnvironment,
  SkipUnlessBrowserPresent,
  Sleep,
  StoreInstances,
  UnreadBytesOnPort,
  WaitFor,
  WaitForDialog,
};
