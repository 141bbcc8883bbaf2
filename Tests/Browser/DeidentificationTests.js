'use strict';
// The dashboard's "De-identification" section, in a real browser, against a
// real velkarn-host loading the real plug-in: the settings, the key's
// fingerprint with "New key" and "Import key" behind the page's confirmation
// dialog, the preview of a stored instance (picked from the host's list or
// typed), and the rule that automatic removal with de-identification asks
// first and says that no identifiable copy is left.
//
// The steps share one browser page and build on each other, in order.

const harness = require('./BrowserHarness');

harness.SkipUnlessBrowserPresent();

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { DashboardPage, Normalize } = require('./DashboardPage');

const API = '/plugins/zenbar-cloud/api';
const PYDICOM_TEST_FILES = '/usr/lib/python3/dist-packages/pydicom/data/test_files';

function Fingerprint(base64) {
  return crypto.createHash('sha256').update(Buffer.from(base64, 'base64')).digest('hex').slice(0, 16);
}

describe('dashboard de-identification section', () => {
  const artifacts = harness.MakeArtifactsFolder('deidentification');
  let host;
  let browser;
  let dashboard;

  async function Settings() {
    return harness.GetJson(host.baseUrl + API + '/deidentification');
  }

  function Section() {
    return dashboard.page.locator('form').filter({ has: dashboard.page.locator('#form-deidentification-enabled') });
  }

  async function ShownFingerprint() {
    return Normalize(await dashboard.page.locator('.key-fingerprint').innerText());
  }

  async function PressAndAwaitConfirmation(button, title) {
    await button.click();
    const dialog = dashboard.ConfirmationDialog();
    await dialog.waitFor({ state: 'visible' });
    await dashboard.WaitForText(dialog.locator('.modal-title'), title);
    await harness.WaitFor('the focus in the dialog', async () =>
        ((await dialog.evaluate((element) => element.contains(document.activeElement))) ? true : undefined));
    return dialog;
  }

  async function Confirm(dialog, button) {
    await dialog.getByRole('button', { name: button, exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
  }

  before(async () => {
    host = new harness.HostProcess(path.join(artifacts, 'local'), {
      Name: 'Local',
      Plugins: [harness.RequireEnvironment('ZENBAR_PLUGIN_PATH')],
    });
    await host.Start();
    browser = await harness.Browser.Launch();
    dashboard = new DashboardPage(await browser.NewPage(), host);
  });

  after(async () => {
    if (browser) {
      await browser.Close();
    }
    if (host) {
      await host.Stop();
    }
  });

  it('shows the section, off and without key', async () => {
    await dashboard.Open();
    await dashboard.page.getByRole('heading', { name: 'De-identification', exact: true }).waitFor({ state: 'visible' });
    assert.equal(await dashboard.page.locator('nav.sidebar').getByRole('link', { name: 'De-identification' }).count(), 1);
    assert.equal(await dashboard.page.getByText('Anonymization').count(), 0);
    assert.equal(await dashboard.Checkbox('De-identify every DICOM instance before it is sent').isChecked(), false);
    for (const label of ['Dates and times, unchanged', 'Identity of the devices', 'Original UIDs']) {
      assert.equal(await dashboard.Checkbox(label).isChecked(), false, label);
    }
    await dashboard.WaitForText(dashboard.page.locator('.key-fingerprint'),
                                'Fingerprint: no key yet (one is made when de-identification is first turned on)');
    assert.equal(await dashboard.Button('Import key').isDisabled(), true);
  });

  it('saves the settings, keeps only one of the two date options, and shows the new key\'s fingerprint', async () => {
    await dashboard.Checkbox('De-identify every DICOM instance before it is sent').check();
    await dashboard.Checkbox('Dates and times, unchanged').check();
    await dashboard.Checkbox('Dates, shifted back by a number of days of each patient (times unchanged)').check();
    assert.equal(await dashboard.Checkbox('Dates and times, unchanged').isChecked(), false);
    await dashboard.Checkbox('Identity of the devices').check();
    await dashboard.Button('Save de-identification settings').click();
    await dashboard.WaitForToast('The de-identification settings were saved.');

    const settings = await Settings();
    assert.equal(settings.Enabled, true);
    assert.deepEqual(settings.Options, ['RetainLongitudinalModifiedDates', 'RetainDeviceIdentity']);
    assert.equal(settings.SendPossiblyBurnedIn, false);
    assert.match(settings.KeyFingerprint, /^[0-9a-f]{16}$/);
    await dashboard.WaitForText(dashboard.page.locator('.key-fingerprint'), `Fingerprint: ${settings.KeyFingerprint}`);
    await dashboard.Screenshot(artifacts, '01-on');
  });

  it('makes a new key only once confirmed, and shows it this once', async () => {
    const before = (await Settings()).KeyFingerprint;
    let dialog = await PressAndAwaitConfirmation(dashboard.Button('New key'),
                                                 'Make a new de-identification key?');
    await Confirm(dialog, 'Cancel');
    assert.equal((await Settings()).KeyFingerprint, before);

    dialog = await PressAndAwaitConfirmation(dashboard.Button('New key'), 'Make a new de-identification key?');
    assert.match(Normalize(await dialog.locator('.modal-body').innerText()), /other pseudonyms/);
    await Confirm(dialog, 'Make a new key');
    await dashboard.WaitForToast('A new key was made.');
    const key = Normalize(await dashboard.page.locator('.new-key-text').innerText());
    assert.match(key, /^[A-Za-z0-9+/]{43}=$/);
    const after = (await Settings()).KeyFingerprint;
    assert.notEqual(after, before);
    assert.equal(after, Fingerprint(key));
    await dashboard.WaitForText(dashboard.page.locator('.key-fingerprint'), `Fingerprint: ${after}`);
    await dashboard.Screenshot(artifacts, '02-new-key');

    // Shown once: a reload shows the fingerprint only.
    await dashboard.Open();
    await dashboard.WaitForText(dashboard.page.locator('.key-fingerprint'), `Fingerprint: ${after}`);
    assert.equal(await dashboard.page.locator('.new-key-text').count(), 0);
    assert.equal(await dashboard.Checkbox('Identity of the devices').isChecked(), true);
  });

  it('imports a key once confirmed, and shows the server\'s refusal of a wrong one', async () => {
    const key = crypto.randomBytes(32).toString('base64');
    const input = dashboard.page.getByLabel('Key to import', { exact: true });
    assert.equal(await input.getAttribute('type'), 'password');
    await input.fill(key);
    const dialog = await PressAndAwaitConfirmation(dashboard.Button('Import key'),
                                                   'Import this de-identification key?');
    await Confirm(dialog, 'Import key');
    await dashboard.WaitForToast('The key was imported.');
    await dashboard.WaitForText(dashboard.page.locator('.key-fingerprint'), `Fingerprint: ${Fingerprint(key)}`);
    assert.equal((await Settings()).KeyFingerprint, Fingerprint(key));
    assert.equal(await input.inputValue(), '');
    assert.equal(await dashboard.page.locator('.new-key-text').count(), 0);

    await input.fill(crypto.randomBytes(31).toString('base64'));
    await Confirm(await PressAndAwaitConfirmation(dashboard.Button('Import key'),
                                                  'Import this de-identification key?'), 'Import key');
    await dashboard.WaitForText(dashboard.page.locator('.deidentification-error'),
                                'Cannot change the key: "Key" must be the Base64 text of exactly 32 bytes (HTTP 400).');
    assert.equal((await Settings()).KeyFingerprint, Fingerprint(key));
  });

  it('previews a stored instance picked from the host\'s list, and names the refusal of one that would stay', async () => {
    const ct = fs.readFileSync(path.join(PYDICOM_TEST_FILES, 'CT_small.dcm'));
    const [ctId] = await harness.StoreInstances(host, [ct]);
    const [captureId] = await harness.StoreInstances(host, harness.MakeDicomInstances(artifacts, 1));

    await dashboard.Open();
    const section = dashboard.page.locator('.deidentification-preview');
    await section.locator('.preview-list-button').click();
    const pick = section.getByLabel('Stored instances', { exact: true });
    await pick.waitFor({ state: 'visible' });
    await pick.selectOption(ctId);
    assert.equal(await section.getByLabel('Instance ID', { exact: true }).inputValue(), ctId);
    await section.locator('.preview-button').click();

    const table = section.locator('table.preview-table');
    await table.waitFor({ state: 'visible' });
    const expected = await harness.GetJson(`${host.baseUrl}${API}/deidentification/preview/${ctId}`);
    const row = (keyword) => table.locator('tbody tr').filter({ has: dashboard.page.getByRole('rowheader', { name: new RegExp(`^${keyword} `) }) });
    const cells = async (keyword) => [Normalize(await row(keyword).locator('.preview-before').innerText()),
                                      Normalize(await row(keyword).locator('.preview-after').innerText())];
    const after = (keyword) => expected.Attributes.find((attribute) => attribute.Keyword === keyword).After;
    assert.deepEqual(await cells('PatientName'), ['CompressedSamples^CT1', after('PatientName')]);
    assert.notEqual(after('PatientName'), 'CompressedSamples^CT1');
    assert.deepEqual(await cells('StudyInstanceUID'),
                     ['1.3.6.1.4.1.5962.1.2.1.20040119072730.12322', after('StudyInstanceUID')]);
    assert.match(after('StudyInstanceUID'), /^2\.25\.[1-9][0-9]*$/);
    assert.deepEqual(await cells('PatientIdentityRemoved'), ['(absent)', 'YES']);
    assert.equal(await section.locator('.preview-refusal').count(), 0);
    await dashboard.Screenshot(artifacts, '04-preview');

    // A secondary capture, typed: its pixels may show text, so it would stay.
    await section.getByLabel('Instance ID', { exact: true }).fill(captureId);
    await section.locator('.preview-button').click();
    await dashboard.WaitForText(section.locator('.preview-refusal'),
                                'This instance would not be sent: it may hold identifying text in its pixels.');
    assert.deepEqual(await cells('PatientName'), ['Browser^Test', 'not sent']);

    // An unknown one: the host's refusal, in words.
    await section.getByLabel('Instance ID', { exact: true }).fill('0000-unknown');
    await section.locator('.preview-button').click();
    await dashboard.WaitForText(section.locator('.preview-error'),
                                'Cannot preview this instance: No instance 0000-unknown is stored here (HTTP 404).');
    assert.equal(await table.count(), 0);
  });

  it('explains, before turning the removal on, that no identifiable copy will be left', async () => {
    const deletion = dashboard.Checkbox('Automatically remove DICOM files after synchronization');
    await deletion.check();
    let dialog = await PressAndAwaitConfirmation(dashboard.Button('Apply'),
                                                 'Remove the DICOM files after synchronization?');
    assert.match(Normalize(await dialog.locator('.modal-body').innerText()), /no identifiable copy of it will be left/);
    await dashboard.Screenshot(artifacts, '03-no-identifiable-copy', true);
    await Confirm(dialog, 'Apply and remove');
    await dashboard.WaitForToast('The options were saved.');
    await harness.WaitFor('the removal on', async () =>
        ((await harness.GetJson(host.baseUrl + API + '/status')).AutomatedDeletion === true ? true : undefined));

    // Off, then on again from this section: the same explanation first.
    await dashboard.Checkbox('De-identify every DICOM instance before it is sent').uncheck();
    await dashboard.Button('Save de-identification settings').click();
    await harness.WaitFor('de-identification off', async () => ((await Settings()).Enabled === false ? true : undefined));
    await dashboard.Checkbox('De-identify every DICOM instance before it is sent').check();
    dialog = await PressAndAwaitConfirmation(dashboard.Button('Save de-identification settings'),
                                             'Turn de-identification on with automatic removal?');
    assert.match(Normalize(await dialog.locator('.modal-body').innerText()), /no identifiable copy of it will be left/);
    await Confirm(dialog, 'Apply and remove');
    await harness.WaitFor('de-identification on', async () => ((await Settings()).Enabled === true ? true : undefined));

    assert.deepEqual(browser.scriptErrors, []);
    assert.deepEqual(browser.policyViolations, []);
    assert.deepEqual(browser.dialogs, []);
  });
});
