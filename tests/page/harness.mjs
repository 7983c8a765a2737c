// Shared pieces of the page tests: a loopback server for ui/ that sends the shell's security
// policy, Debian's headless Chromium, and a stand-in for the shell bridge.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../ui');
export const ICONS_DIR = path.resolve(here, '../../icons');
export const OUTPUT_DIR = path.join(here, 'output');
export const PAGE_FILES = ['index.html', 'app.js', 'i18n.js', 'style.css'];

export function readUi(name) {
  return fs.readFileSync(path.join(UI_DIR, name));
}

// The shell hashes the scripts with LF line ends although it serves them with CR LF.
export function scriptHash(name) {
  const text = readUi(name).toString('utf8').replaceAll('\r\n', '\n');
  return "'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'";
}

export function contentSecurityPolicy() {
  return [
    "default-src 'self'",
    "style-src 'self'",
    `script-src 'self' ${scriptHash('app.js')} ${scriptHash('i18n.js')}`,
    "img-src 'self' data:",
    'connect-src ipc: http://ipc.localhost',
  ].join('; ');
}

// The texts as the page sees them: i18n.js run on its own.
export function loadStrings() {
  const context = {};
  vm.createContext(context);
  vm.runInContext(readUi('i18n.js').toString('utf8'), context);
  // plain objects of this realm, so that deepEqual compares them with ours
  return JSON.parse(JSON.stringify(context));
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export async function startServer() {
  const policy = contentSecurityPolicy();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let name = decodeURIComponent(url.pathname).replace(/^\/+/, '');
    if (name === '') name = 'index.html';
    if (name === '__blank') {
      res.writeHead(200, { 'Content-Type': 'text/html', 'Content-Security-Policy': policy });
      res.end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    if (!PAGE_FILES.includes(name)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)],
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    res.end(readUi(name));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchBrowser() {
  // launch() gives the browser a fresh temporary profile (user-data-dir) of its own.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Runs in the page before any of its scripts. `options` must be plain JSON.
function pageProbe(options) {
  const probe = { violations: [], calls: [], held: [], listeners: {}, listens: [] };
  Object.defineProperty(window, '__probe', { value: probe, enumerable: false });
  document.addEventListener('securitypolicyviolation', (e) => {
    probe.violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });
  if (options.navigatorLanguage !== undefined) {
    Object.defineProperty(Navigator.prototype, 'language', {
      get: () => options.navigatorLanguage, configurable: true,
    });
  }
  if (options.brokenStorage) {
    const refuse = () => { throw new DOMException('storage refused', 'SecurityError'); };
    Storage.prototype.getItem = refuse;
    Storage.prototype.setItem = refuse;
  }
  if (options.bridge) {
    const hold = options.bridge.hold || [];
    Object.defineProperty(window, '__RURI__', {
      enumerable: false,
      value: {
        core: {
          invoke(command, args) {
            probe.calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), argc: arguments.length });
            if (hold.includes(command)) {
              return new Promise((resolve, reject) => probe.held.push({ command, args, resolve, reject }));
            }
            if (command === 'get_snapshot') return Promise.resolve(options.bridge.snapshot ?? null);
            return Promise.resolve(null);
          },
        },
        event: {
          listen(name, handler) {
            probe.listens.push(name);
            probe.calls.push({ command: 'listen', args: name, argc: 2 });
            (probe.listeners[name] ||= []).push(handler);
            return Promise.resolve(probe.listens.length);
          },
        },
      },
    });
  }
  probe.globalsBefore = Object.getOwnPropertyNames(window);
}

export class PageSession {
  constructor(browser, origin) {
    this.browser = browser;
    this.origin = origin;
  }

  // Opens index.html with the given query and options; every session checks at close that the
  // page broke no rule of the security policy and threw nothing it should not have.
  async open(query = '', options = {}) {
    const context = await this.browser.newContext({
      viewport: options.viewport || { width: 420, height: 640 },
      colorScheme: options.colorScheme || 'light',
      reducedMotion: options.reducedMotion || 'no-preference',
      locale: options.locale || 'en-US',
    });
    const page = await context.newPage();
    const session = { context, page, errors: [], consoleErrors: [], requests: [] };
    page.on('pageerror', (e) => session.errors.push(String(e && e.message)));
    page.on('console', (m) => { if (m.type() === 'error') session.consoleErrors.push(m.text()); });
    page.on('request', (r) => session.requests.push(r.url()));
    if (options.route) await options.route(page, this.origin);
    if (options.storage) {
      await page.goto(`${this.origin}/__blank`);
      await page.evaluate((items) => {
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      }, options.storage);
    }
    await page.addInitScript(pageProbe, {
      navigatorLanguage: options.navigatorLanguage,
      brokenStorage: !!options.brokenStorage,
      bridge: options.bridge === true ? {} : options.bridge,
    });
    await page.goto(`${this.origin}/index.html${query}`);
    return new OpenPage(session, options);
  }
}

export class OpenPage {
  constructor(session, options) {
    this.session = session;
    this.page = session.page;
    this.options = options;
  }

  calls() {
    return this.page.evaluate(() => window.__probe.calls);
  }

  async commands() {
    return (await this.calls()).filter((c) => c.command !== 'listen');
  }

  // Pushes a "snapshot" event as the shell would.
  emit(payload) {
    return this.page.evaluate((p) => {
      for (const handler of window.__probe.listeners.snapshot || []) handler({ payload: p });
    }, payload);
  }

  settleHeld(index, outcome) {
    return this.page.evaluate(([i, o]) => {
      const held = window.__probe.held[i];
      if (o === 'reject') held.reject(new Error('refused'));
      else held.resolve(o === undefined ? null : o);
    }, [index, outcome]);
  }

  // A turn of the page's event loop, so that promise callbacks have run.
  settle() {
    return this.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
  }

  view() {
    return this.page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      const button = (id) => ({ hidden: el(id).hidden, text: el(id).textContent, handler: el(id).onclick !== null });
      return {
        lang: document.documentElement.getAttribute('lang'),
        dir: document.documentElement.getAttribute('dir'),
        tone: el('hero').getAttribute('data-tone'),
        title: el('status-title').textContent,
        text: el('status-text').textContent,
        technical: { hidden: el('technical').hidden, text: el('technical').textContent },
        code: { hidden: el('code').hidden, text: el('code').textContent },
        primary: button('primary'),
        secondary: button('secondary'),
        hosts: [...el('hosts').children].map((li) => ({
          badge: li.querySelector('.badge').className,
          badgeText: li.querySelector('.badge').textContent,
          name: li.querySelector('.row-label > span:not(.badge)').textContent,
          nameDir: li.querySelector('.row-label > span:not(.badge)').getAttribute('dir'),
          value: li.querySelector('.row-value').textContent,
          valueClass: li.querySelector('.row-value').className,
        })),
        version: el('version').textContent,
        update: { text: el('update').textContent, className: el('update').className },
        i18n: Object.fromEntries([...document.querySelectorAll('[data-i18n]')]
          .map((n) => [n.getAttribute('data-i18n'), n.textContent])),
      };
    });
  }

  async close({ allowPageErrors = false } = {}) {
    const violations = await this.page.evaluate(() => window.__probe.violations);
    const refused = this.session.consoleErrors.filter((m) => /Content Security Policy|Refused to/.test(m));
    await this.session.context.close();
    assert.deepEqual(violations, [], 'security policy violations');
    assert.deepEqual(refused, [], 'security policy messages');
    if (!allowPageErrors) assert.deepEqual(this.session.errors, [], 'page errors');
  }
}

// One server and one browser per test file.
export function pageSuite() {
  const state = {};
  before(async () => {
    state.server = await startServer();
    state.browser = await launchBrowser();
    state.pages = new PageSession(state.browser, state.server.origin);
  });
  after(async () => {
    if (state.browser) await state.browser.close();
    if (state.server) await state.server.close();
  });
  return {
    open: (query, options) => state.pages.open(query, options),
    get origin() { return state.server.origin; },
    get browser() { return state.browser; },
  };
}
