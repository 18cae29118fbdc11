// A guest's walk through the share pages in headless Chromium, against the real server program
// on a free port with a temp profile: the hint page, the list, the gallery with its slide show,
// the music player, a download, a private share's login, and the server's home.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { chromium } from 'playwright-core';

import { Canvas, png } from '../../../../../plugins/pluginfenwyk/assets/raster.mjs';

const MORVATHD = process.env.MORVATHD;
const PLUGINS = process.env.FENWYK_PLUGIN_DIR;
const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'share-pages-screenshots');
const OWNER = ['owner', 'tea for two'];
const GUEST = ['ann', 'ann secret'];

// Names that would run script or break a page if they were written as markup.
const HOSTILE_PICTURE = '"><img src=x onerror="window.__pwned=1">.png';
const HOSTILE_SONG = "<b onmouseover='window.__pwned=1'>&amp; ##TABS## ##JPLAYLIST##.mp3";
const HOSTILE_FILE = '<svg onload=window.__pwned=1> #?%.txt';
const PLAIN_PICTURE = 'beach day.png';
const SONG = 'a first song.mp3';
const DOWNLOAD = 'notes ü.txt';
// A share name as an older build or the device share list may have stored it.
const HOSTILE_SHARE = `"><img src=x onerror="window.__pwned=1"> & 'q' #%41?`;

function onPath(program) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    try {
      accessSync(join(dir, program), constants.X_OK);
      return join(dir, program);
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${program} is not on PATH; scripts/install.sh installs it`);
}

function picture(width, height, hue) {
  const c = new Canvas(width, height);
  c.rect(0, 0, width, height, [hue, 120, 255 - hue]);
  c.ellipse(width / 2, height / 2, width / 4, height / 4, [255, 255, 255]);
  return png(c);
}

// Two seconds of a tone, encoded by lame.
function song(path) {
  const rate = 22050;
  const pcm = Buffer.alloc(rate * 2 * 2);
  for (let i = 0; i < rate * 2; i++) pcm.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const raw = path + '.raw';
  writeFileSync(raw, pcm);
  execFileSync(onPath('lame'), ['--quiet', '-r', '-s', '22.05', '--bitwidth', '16', '--signed', '--little-endian', '-m', 'm', raw, path]);
  rmSync(raw);
}

function morvathd(profile, args, input) {
  return execFileSync(MORVATHD, ['--profile', profile, ...args], { input, encoding: 'utf8' });
}

async function startServer(profile) {
  const child = spawn(MORVATHD, ['--profile', profile, '--plugins', PLUGINS], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`morvathd ended with ${code} before it listened`)));
  });
  const port = /listening on http:\/\/127\.0\.0\.1:(\d+)\//.exec(first)?.[1];
  assert.ok(port, first);
  return { child, base: `http://127.0.0.1:${port}` };
}

let dir, server, browser, base, chromiumPath;
const problems = [];
// Requests and bytes of a page since its last screenshot.
const weights = new Map();

async function owner(path, body) {
  const response = await fetch(base + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { Authorization: 'Basic ' + Buffer.from(OWNER.join(':')).toString('base64'),
               'Content-Type': 'application/x-www-form-urlencoded' },
    body,
  });
  assert.equal(response.status, 200, path);
  return response.text();
}

async function addShare(name, location, viewMode = 'LIST') {
  const xml = await owner('/app/fenwyk/addshare', new URLSearchParams({ sharelocation: location, sharename: name, viewmode: viewMode }).toString());
  const id = /<shareid>(\d+)<\/shareid>/.exec(xml)?.[1];
  assert.ok(id, xml);
  return id;
}

// A page of its own context, watched for errors, failed requests and its weight.
async function watchedPage(name, options = {}, allowedStatus = [], found = problems) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  const page = await context.newPage();
  weights.set(page, { requests: 0, bytes: 0 });
  page.on('pageerror', (error) => found.push(`${name}: page error ${error.message}`));
  page.on('console', (message) => {
    // The browser reports every answer of 400 or more here too; those are judged below.
    if (message.type() === 'error' && !/^Failed to load resource: the server responded with a status of/.test(message.text()))
      found.push(`${name}: console ${message.text()}`);
  });
  page.on('requestfailed', (request) => {
    // A download's navigation ends in the browser's own abort.
    if (!/net::ERR_ABORTED/.test(request.failure()?.errorText ?? '') || !/action=download/.test(request.url()))
      found.push(`${name}: failed ${request.url()} ${request.failure()?.errorText}`);
  });
  page.on('response', async (response) => {
    const url = new URL(response.url());
    const record = weights.get(page);
    record.requests += 1;
    if (response.status() >= 400 && !allowedStatus.includes(response.status())) found.push(`${name}: ${response.status()} ${url.pathname}`);
    try {
      record.bytes += (await response.body()).length;
    } catch {
      // a download or a redirect has no body here
    }
  });
  return { context, page };
}

async function shot(page, name) {
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
  const record = weights.get(page);
  console.log(`page weight: ${name}: ${record.requests} requests, ${record.bytes} bytes`);
  weights.set(page, { requests: 0, bytes: 0 });
}

async function notPwned(page) {
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'a name ran script');
}

before(async () => {
  assert.ok(MORVATHD && PLUGINS, 'MORVATHD and FENWYK_PLUGIN_DIR name the server and the plug-in folder');
  chromiumPath = onPath('chromium');
  mkdirSync(SHOTS, { recursive: true });
  dir = mkdtempSync(join(tmpdir(), 'share-pages-'));
  const profile = join(dir, 'profile');
  const shared = join(dir, 'shared');
  for (const folder of ['Public/Holiday', 'Public/Music', 'Private', 'Hostile', 'Old']) mkdirSync(join(shared, folder), { recursive: true });
  writeFileSync(join(shared, 'Public', DOWNLOAD), 'Grüße, ' + 'x'.repeat(5000));
  writeFileSync(join(shared, 'Public', HOSTILE_FILE), 'hostile');
  writeFileSync(join(shared, 'Public/Holiday', PLAIN_PICTURE), picture(640, 480, 40));
  writeFileSync(join(shared, 'Public/Holiday', HOSTILE_PICTURE), picture(300, 400, 200));
  song(join(shared, 'Public/Music', SONG));
  song(join(shared, 'Public/Music', HOSTILE_SONG));
  writeFileSync(join(shared, 'Private', 'secret.txt'), 'secret');
  writeFileSync(join(shared, 'Hostile', 'inside.txt'), 'inside');

  morvathd(profile, ['set-password'], OWNER[1] + '\n');
  const guestId = /with id (\d+)/.exec(morvathd(profile, ['add-guest', GUEST[0]], GUEST[1] + '\n'))?.[1];
  assert.ok(guestId);
  writeFileSync(join(profile, 'profile.properties'),
                readFileSync(join(profile, 'profile.properties'), 'utf8') + `\nHttpPort=0\nAllowedRoots=${shared}\n`);
  server = await startServer(profile);
  base = server.base;

  const publicId = await addShare('Public', join(shared, 'Public'));
  await owner(`/app/fenwyk/setallowpublicaccess?shareid=${publicId}&allowpublicaccess=1`);
  const privateId = await addShare('Private', join(shared, 'Private'));
  await owner(`/app/fenwyk/addusertoshare?shareid=${privateId}&userid=${guestId}`);
  const hostileId = await addShare('Hostile', join(shared, 'Hostile'));
  await owner(`/app/fenwyk/addusertoshare?shareid=${hostileId}&userid=${guestId}`);
  execFileSync(onPath('sqlite3'), [join(profile, 'plugindata/fenwyk/fenwyk.db'),
                                   `UPDATE SHARE SET SHARENAME = '${HOSTILE_SHARE.replaceAll("'", "''")}' WHERE SHAREID = ${hostileId}`]);
  const oldId = await owner('/app/fenwyk/addshare', new URLSearchParams({ sharelocation: join(shared, 'Old'), sharename: 'Old',
                                                                          validityperiod: '2001-01-01 00:00:00' }).toString());
  assert.match(oldId, /<shareid>\d+<\/shareid>/);

  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // Chromium's sandbox cannot start as root.
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
});

after(async () => {
  await browser?.close();
  if (server) {
    server.child.kill('SIGTERM');
    await new Promise((resolve) => server.child.once('exit', resolve));
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('a guest on a public share', () => {
  let session;
  before(async () => {
    session = await watchedPage('public');
  });
  after(async () => session.context.close());

  test('the link without its final "/" leads through the hint page to the list', async () => {
    const { page } = session;
    const hint = await page.goto(`${base}/app/fenwyk/share/Public`);
    assert.equal(hint.status(), 200);
    assert.match(await page.content(), /missing a '\/' at the end/);
    await shot(page, '1-hint');
    await Promise.all([page.waitForURL(`${base}/app/fenwyk/share/Public/`), page.click('text=Click here to Continue')]);
    await page.waitForLoadState('load');
    const names = await page.$$eval('td.tbl_filename a', (links) => links.map((a) => a.textContent));
    assert.deepEqual(names, ['Holiday', 'Music', HOSTILE_FILE, DOWNLOAD]);
    assert.equal(await page.locator('#tab_navi').count(), 1);
    await notPwned(page);
    await shot(page, '2-list');
  });

  test('every asset of the style sheets answers with its type', async () => {
    for (const sheet of ['fenwyk.css', 'jplayerfenwyk.css']) {
      const css = await (await fetch(`${base}/app/fenwyk/${sheet}`)).text();
      const urls = [...css.matchAll(/url\(([^)]+)\)/g)].map((m) => m[1]);
      assert.ok(urls.length > 5, sheet);
      for (const url of urls) {
        const response = await fetch(base + url);
        assert.equal(response.status, 200, url);
        assert.equal(response.headers.get('content-type'), 'image/png', url);
      }
    }
    const types = { 'small_loader.gif': 'image/gif', 'dl_button.gif': 'image/gif', 'force_auth.gif': 'image/gif',
                    'folderup.png': 'image/png', 'file.png': 'image/png', 'fileicons/xvid.png': 'image/png',
                    'lightbox/js/lightbox.js': 'application/javascript', 'lightbox/css/lightbox.css': 'text/css',
                    'lightbox/images/close.png': 'image/png', 'js/jquery.jplayer.min.js': 'application/javascript' };
    // The lock picture answers a guest; anybody else is asked to log in.
    const guest = { Authorization: 'Basic ' + Buffer.from(GUEST.join(':')).toString('base64') };
    for (const [name, type] of Object.entries(types)) {
      const response = await fetch(`${base}/app/fenwyk/${name}`, { headers: guest });
      assert.equal(response.status, 200, name);
      assert.equal(response.headers.get('content-type'), type, name);
    }
  });

  test('the gallery shows its pictures with their names as captions', async () => {
    const { page } = session;
    await page.goto(`${base}/app/fenwyk/share/Public/Holiday/`);
    await Promise.all([page.waitForURL(/vm=gallery/), page.click('#gallery')]);
    const titles = await page.$$eval('a[rel="lightbox[slideshow]"]', (links) => links.map((a) => a.title));
    assert.deepEqual(titles, [HOSTILE_PICTURE, PLAIN_PICTURE]);
    assert.equal(await page.locator('#firstimagelink').count(), 1);
    assert.equal(await page.evaluate(() => typeof window.Lightbox.start + typeof window.Lightbox.startSlideShow), 'functionfunction');
    assert.equal(await page.evaluate(() => typeof $ === 'function' && typeof $$ === 'function' && !window.jQuery), true,
                 'Prototype keeps "$"');
    await notPwned(page);
    await shot(page, '3-gallery');
  });

  test('the gallery\'s thumbnails decode and the slide show captions them as text',
    async () => {
      const { page } = session;
      const sizes = await page.$$eval('img.image[src*="thumbsize"]', (imgs) => imgs.map((i) => i.naturalWidth));
      assert.ok(sizes.length === 2 && sizes.every((w) => w > 0), String(sizes));
      await page.click('.photos_menu_slideshow a');
      await page.waitForSelector('#lightbox .lb-caption', { state: 'visible' });
      assert.equal(await page.textContent('#lightbox .lb-caption'), HOSTILE_PICTURE);
      await notPwned(page);
      await shot(page, '4-slideshow');
    });

  test('the music tab plays the folder\'s songs', async () => {
    const { page } = session;
    await page.goto(`${base}/app/fenwyk/share/Public/Music/?vm=list`);
    const track = page.waitForResponse((r) => decodeURIComponent(new URL(r.url()).pathname).endsWith('/' + HOSTILE_SONG));
    await Promise.all([page.waitForURL(/vm=music/), page.click('#music')]);
    await page.waitForFunction(() => document.querySelectorAll('#jplayer_playlist li a').length > 0);
    const entries = await page.$$eval('#jplayer_playlist li a', (links) => links.map((a) => a.textContent));
    assert.deepEqual(entries, [HOSTILE_SONG, SONG]);
    assert.ok([200, 206].includes((await track).status()));
    await page.waitForFunction(() => {
      const audio = document.querySelector('#jquery_jplayer audio');
      return audio && audio.duration > 1;
    });
    await page.waitForFunction(() => document.querySelector('#jplayer_total_time').textContent === '00:02');
    await notPwned(page);
    await shot(page, '5-music');
  });

  test('a download arrives byte for byte and is recorded once', async () => {
    const { page } = session;
    await page.goto(`${base}/app/fenwyk/share/Public/`);
    const row = page.locator('tr', { has: page.locator(`a[title="${DOWNLOAD}"]`) });
    const response = page.waitForResponse((r) => r.url().includes('action=download'));
    const [download] = await Promise.all([page.waitForEvent('download'), row.locator('img[title="Download File"]').click()]);
    assert.match((await response).headers()['content-disposition'], /^attachment; /);
    assert.equal(download.suggestedFilename(), DOWNLOAD);
    const saved = join(dir, 'downloaded');
    await download.saveAs(saved);
    const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
    assert.equal(digest(saved), digest(join(dir, 'shared/Public', DOWNLOAD)));
    const history = await owner('/app/fenwyk/gethistory?offset=0&max=100&shareid=-1&filter=');
    const rows = [...history.matchAll(/<history>([\s\S]*?)<\/history>/g)].map((m) => m[1]).filter((h) => h.includes(DOWNLOAD));
    assert.equal(rows.length, 1, history);
    assert.match(rows[0], /Anonymous/);
    await shot(page, '6-download');
  });
});

// Whether the page's logo shows only its image: the heading's text takes no room over it.
async function logoUncovered(page) {
  return page.$eval('a.nerova_fenwyk_logo h1', (h1) => {
    const box = h1.getBoundingClientRect();
    return box.width <= 1 && box.height <= 1;
  });
}

describe('a guest on a private share', () => {
  test('is asked for credentials, refused with a wrong password', async () => {
    const { context, page } = await watchedPage('private-wrong', { httpCredentials: { username: GUEST[0], password: 'wrong' } }, [401]);
    // Without credentials the browser would give up on the challenge: its request shows the answer.
    const demand = await context.request.get(`${base}/app/fenwyk/share/Private/`);
    assert.equal(demand.status(), 401);
    assert.equal(demand.headers()['www-authenticate'], 'Basic realm="Nerova Fenwyk"');
    const response = await page.goto(`${base}/app/fenwyk/share/Private/`);
    assert.equal(response.status(), 401);
    assert.equal(response.headers()['www-authenticate'], 'Basic realm="Nerova Fenwyk"');
    assert.doesNotMatch(await page.content(), /secret\.txt/);
    assert.ok(await logoUncovered(page), 'the title is drawn over the logo');
    await shot(page, '7-private-wrong');
    await context.close();
  });

  test('sees the list with the right password', async () => {
    const own = [];
    const { context, page } = await watchedPage('private-right', { httpCredentials: { username: GUEST[0], password: GUEST[1] } }, [], own);
    const response = await page.goto(`${base}/app/fenwyk/share/Private/`);
    assert.equal(response.status(), 200);
    assert.deepEqual(await page.$$eval('td.tbl_filename a', (links) => links.map((a) => a.textContent)), ['secret.txt']);
    await shot(page, '8-private');
    await context.close();
    assert.deepEqual(own, []);
  });
});

describe('the pages\' frame', () => {
  test('an expired share\'s page shows its logo uncovered', async () => {
    const { context, page } = await watchedPage('expired');
    await page.goto(`${base}/app/fenwyk/share/Old/`);
    assert.match(await page.content(), /Folder Share Time Period Expired!/);
    assert.ok(await logoUncovered(page), 'the title is drawn over the logo');
    await shot(page, '9-expired');
    await context.close();
  });

  test('the icon is served and the footer\'s link leads to the server\'s home', async () => {
    const icon = await fetch(`${base}/favicon.ico`);
    assert.equal(icon.status, 200);
    assert.equal(icon.headers.get('content-type'), 'image/x-icon');
    assert.deepEqual([...Buffer.from(await icon.arrayBuffer()).subarray(0, 4)], [0, 0, 1, 0]);
    const { context, page } = await watchedPage('footer');
    await page.goto(`${base}/app/fenwyk/share/Public/`);
    assert.equal(await page.$eval('a:text("you can too")', (a) => a.href), `${base}/`);
    await context.close();
  });
});

describe('the server\'s home', () => {
  test('asks a visitor without a login for one', async () => {
    const { context } = await watchedPage('home-anonymous');
    for (const path of ['/', '/ui/guest/index.html']) {
      const demand = await context.request.get(base + path);
      assert.equal(demand.status(), 401, path);
      assert.equal(demand.headers()['www-authenticate'], 'Basic realm="Nerova Fenwyk"', path);
    }
    await context.close();
  });

  test('lists a guest\'s shares, each leading to its page, and is the pages\' Home', async () => {
    const own = [];
    const { context, page } = await watchedPage('home-guest', { httpCredentials: { username: GUEST[0], password: GUEST[1] } }, [], own);
    const response = await page.goto(`${base}/`);
    assert.equal(response.status(), 200);
    const names = await page.$$eval('td.tbl_filename a', (links) => links.map((a) => a.textContent));
    assert.deepEqual([...names].sort(), [HOSTILE_SHARE, 'Private'].sort());
    await notPwned(page);
    await shot(page, '10-home-guest');

    await Promise.all([page.waitForURL((url) => url.pathname.startsWith('/app/fenwyk/share/')),
                       page.locator('td.tbl_filename a', { hasText: HOSTILE_SHARE }).click()]);
    await page.waitForLoadState('load');
    assert.deepEqual(await page.$$eval('td.tbl_filename a', (links) => links.map((a) => a.textContent)), ['inside.txt']);
    await notPwned(page);
    await shot(page, '11-hostile-share');

    await page.goto(`${base}/app/fenwyk/share/Private/`);
    await Promise.all([page.waitForURL(`${base}/ui/guest/index.html`), page.click('.homeicon a')]);
    assert.deepEqual((await page.$$eval('td.tbl_filename a', (links) => links.map((a) => a.textContent))).sort(),
                     [HOSTILE_SHARE, 'Private'].sort());
    await context.close();
    assert.deepEqual(own, []);
  });

  test('tells the owner to work through the operations and links every share', async () => {
    const { context, page } = await watchedPage('home-owner', { httpCredentials: { username: OWNER[0], password: OWNER[1] } });
    const response = await page.goto(`${base}/`);
    assert.equal(response.status(), 200);
    const text = await page.textContent('#fenwyk_box');
    assert.match(text, /curl -u owner:/);
    assert.match(text, /\/app\/fenwyk\/getshares/);
    const names = await page.$$eval('td.tbl_filename a', (links) => links.map((a) => a.textContent));
    assert.deepEqual([...names].sort(), ['Public', 'Private', HOSTILE_SHARE, 'Old'].sort());
    await notPwned(page);
    await shot(page, '12-home-owner');
    await context.close();
  });
});

test('no page had an error or a failed request', () => {
  assert.deepEqual(problems, []);
});
