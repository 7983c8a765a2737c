// Dashboard behaviour: draws the snapshot that the program sends and turns the buttons into
// commands. Without the shell bridge (the page opened in a browser) it draws a sample snapshot
// from the address's query and every command does nothing.
(function () {
  "use strict";

  // Settled once: the shell injects its bridge before any page script runs.
  const bridge = window.__RURI__ || null;
  const LANGUAGES = window.ZL_LANGUAGES;
  const STRINGS = window.ZL_STRINGS;
  const query = new URLSearchParams(window.location.search);

  const STORAGE_KEY = "zl.lang";
  const SAMPLE_CODE = "KXRT-4821";

  const VIEWS = {
    starting: { tone: "busy", key: "starting", code: false, technical: false, primary: null, secondary: null },
    pairing: { tone: "busy", key: "pairing", code: true, technical: false, primary: null, secondary: null },
    connected: {
      tone: "ok", key: "connected", code: false, technical: false,
      primary: null, secondary: { label: "pause", action: "pause" }
    },
    paused: {
      tone: "warn", key: "paused", code: false, technical: false,
      primary: { label: "resume", action: "resume" }, secondary: null
    },
    unpaired: {
      tone: "neutral", key: "unpaired", code: false, technical: false,
      primary: { label: "connect", action: "connect" }, secondary: null
    },
    "no-host-app": {
      tone: "warn", key: "noHost", code: false, technical: false,
      primary: { label: "resume", action: "recheck" }, secondary: null
    },
    error: {
      tone: "bad", key: "error", code: false, technical: true,
      primary: { label: "resume", action: "recheck" }, secondary: null
    }
  };

  const HOST_IDS = ["ae", "ppro"];
  const HOST_NAMES = { ae: "After Effects", ppro: "Premiere Pro" };
  const HOST_BADGE = { ae: "Ae", ppro: "Pr" };

  let lang = "en";
  let snapshot = null;

  // Own keys only: a state or language named like "constructor" must not reach the prototype.
  function has(table, key) {
    return table !== null && typeof table === "object" && typeof key === "string" &&
      Object.prototype.hasOwnProperty.call(table, key);
  }

  function invoke(command, args) {
    if (!bridge) return Promise.resolve(null);
    return bridge.core.invoke(command, args);
  }

  function el(id) {
    return document.getElementById(id);
  }

  function textOf(code, key) {
    const table = has(STRINGS, code) ? STRINGS[code] : null;
    const value = has(table, key) ? table[key] : "";
    return typeof value === "string" ? value : "";
  }

  function t(key, vars) {
    let out = textOf(lang, key) || textOf("en", key) || key;
    if (vars) {
      Object.keys(vars).forEach(function (name) {
        // Sliced rather than String.replace, which would read "$&" and the like in the value.
        const mark = "{" + name + "}";
        const at = out.indexOf(mark);
        if (at >= 0) out = out.slice(0, at) + String(vars[name]) + out.slice(at + mark.length);
      });
    }
    return out;
  }

  function readStoredLanguage() {
    try {
      return window.localStorage.getItem(STORAGE_KEY);
    } catch (e) {
      return null;
    }
  }

  function pickLanguage() {
    const stored = readStoredLanguage();
    let code = query.get("lang");
    if (!code) code = stored;
    if (!code) code = (navigator.language || "en").toLowerCase().slice(0, 2);
    if (code === "nb" || code === "nn") code = "no";
    else if (code === "iw") code = "he";
    return has(STRINGS, code) ? code : "en";
  }

  function applyLanguage(next) {
    lang = next;
    try {
      window.localStorage.setItem(STORAGE_KEY, next);
    } catch (e) {
      // the choice then lasts while the page stays loaded
    }
    render();
    invoke("set_tray_labels", { open: t("openDashboard"), quit: t("quit") });
  }

  function span(className, text) {
    const node = document.createElement("span");
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function setButton(node, spec) {
    if (!spec) {
      node.hidden = true;
      node.onclick = null;
      return;
    }
    node.hidden = false;
    node.textContent = t(spec.label);
    node.onclick = function () {
      act(spec.action);
    };
  }

  function act(action) {
    switch (action) {
      case "connect":
        return invoke("connect");
      case "pause":
        return invoke("set_paused", { paused: true });
      case "resume":
        return invoke("set_paused", { paused: false });
      case "recheck":
        // The core sidecar detects the host applications again on a pause followed by a resume.
        return invoke("set_paused", { paused: true }).then(function () {
          return invoke("set_paused", { paused: false });
        });
      default:
        return undefined;
    }
  }

  function renderHosts() {
    const list = el("hosts");
    list.replaceChildren();
    const hosts = snapshot && Array.isArray(snapshot.hosts) ? snapshot.hosts : [];
    HOST_IDS.forEach(function (id) {
      const entry = hosts.find(function (host) {
        return host !== null && typeof host === "object" && host.app === id;
      });
      const label = span("row-label");
      const name = span("", HOST_NAMES[id]);
      name.dir = "ltr";
      label.append(span(entry ? "badge" : "badge off", HOST_BADGE[id]), name);
      const versions = entry && Array.isArray(entry.versions) ? entry.versions.join(", ") : "";
      const value = span(entry ? "row-value ok" : "row-value", entry ? versions : t("notFound"));
      const row = document.createElement("li");
      row.append(label, value);
      list.append(row);
    });
  }

  function render() {
    const root = document.documentElement;
    const language = LANGUAGES.find(function (row) {
      return row[0] === lang;
    });
    root.setAttribute("lang", lang);
    root.setAttribute("dir", language ? language[2] : "ltr");

    document.querySelectorAll("[data-i18n]").forEach(function (node) {
      node.textContent = t(node.getAttribute("data-i18n"));
    });

    const s = snapshot !== null && typeof snapshot === "object" ? snapshot : {};
    const view = has(VIEWS, s.state) ? VIEWS[s.state] : VIEWS.starting;
    el("hero").setAttribute("data-tone", view.tone);
    el("status-title").textContent = t(view.key + "Title");
    el("status-text").textContent = t(view.key + "Text");

    const detail = typeof s.detail === "string" ? s.detail : "";
    const technical = el("technical");
    technical.textContent = detail;
    technical.hidden = !(view.technical && detail !== "");
    const code = el("code");
    code.textContent = detail;
    code.hidden = !(view.code && detail !== "");

    setButton(el("primary"), view.primary);
    setButton(el("secondary"), view.secondary);
    renderHosts();

    el("version").textContent = typeof s.version === "string" ? s.version : "";

    const update = s.update !== null && typeof s.update === "object" ? s.update : { status: "none" };
    const version = update.version === null || update.version === undefined ? "" : String(update.version);
    const row = el("update");
    row.className = update.status === "none" ? "row-value ok" : "row-value";
    if (update.status === "ready") row.textContent = t("updateReady", { v: version });
    else if (update.status === "installing") row.textContent = t("updating", { v: version });
    else row.textContent = t("upToDate");
  }

  lang = pickLanguage();

  const sampleState = query.get("state");
  snapshot = {
    state: sampleState || "starting",
    detail: query.get("detail") || (sampleState === "pairing" ? SAMPLE_CODE : ""),
    paused: false,
    version: "0.3.0",
    hosts: bridge ? [] : [{ app: "ae", versions: ["2026"] }, { app: "ppro", versions: ["2026"] }],
    update: { status: query.get("update") || "none", version: "0.4.0" }
  };

  const menu = el("lang");
  LANGUAGES.forEach(function (row) {
    const option = document.createElement("option");
    option.value = row[0];
    option.textContent = row[1];
    menu.append(option);
  });
  menu.value = lang;
  menu.addEventListener("change", function () {
    applyLanguage(menu.value);
  });

  el("open").addEventListener("click", function () {
    invoke("open_rorav");
  });
  el("quit").addEventListener("click", function () {
    invoke("quit_app");
  });

  applyLanguage(lang);

  if (bridge) {
    bridge.event.listen("snapshot", function (event) {
      snapshot = event ? event.payload : null;
      render();
    });
    invoke("get_snapshot").then(function (result) {
      if (result !== null && result !== undefined) {
        snapshot = result;
        render();
      }
    });
  }
})();
