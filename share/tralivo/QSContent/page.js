// The quick-search popup's page: translation, spelling and quick-search
// settings. The agent hosts it in a web view and talks to it through the
// functions at the end of this file; the page answers with commands posted to
// window.webkit.messageHandlers.tralivoContext. Every text from outside (the
// selection, the service's replies, the host's arguments) reaches the screen
// through textContent only, never as markup.
"use strict";

(function () {
  const DEFAULT_BASE_URL = "http://127.0.0.1:5755";
  const DEFAULT_TIMEOUT_MS = 10000;
  const STORAGE_PREFIX = "tralivo.";
  const WRITER_LANGUAGES = TralivoShared.WRITER_LANGUAGES;
  // Offered while the service's own list is not known.
  const FALLBACK_TARGETS = ["ca", "en", "es", "fr", "it", "pt"];
  // disableQuickSearch modes, as the agent maps them.
  const PAUSE_MODES = [
    { key: "notNow.thirtyMinutes", mode: 2 },
    { key: "notNow.oneHour", mode: 1 },
    { key: "notNow.oneDay", mode: 3 },
    { key: "notNow.forever", mode: 4 },
  ];
  const SOURCES = [
    { value: "reading", key: "settings.reading" },
    { value: "writing", key: "settings.writing" },
    { value: "reading_and_writing", key: "settings.both" },
  ];

  const $ = (id) => document.getElementById(id);

  // ---------------------------------------------------------------- host

  function hosted() {
    return TralivoShared.hosted();
  }

  // Commands sent while previewing outside the host, newest last.
  const devLog = [];

  function post(message, data, extra) {
    const body = { message: message };
    if (data !== undefined) body.data = data;
    if (extra) Object.assign(body, extra);
    if (hosted()) {
      window.webkit.messageHandlers.tralivoContext.postMessage(body);
    } else {
      devLog.push(body);
      const log = $("devLog");
      if (log) {
        log.hidden = false;
        log.textContent = devLog.map((m) => JSON.stringify(m)).join("\n");
      }
    }
  }

  // What the host hands over besides the call arguments: window.tralivoConfig,
  // set by a script before the page loads, and tralivoConfigure() at any time.
  function config() {
    const c = window.tralivoConfig;
    return c && typeof c === "object" ? c : {};
  }

  // A service address: http(s), a host, an optional port, nothing else. Any
  // other value falls back to the default, as the native side reads it.
  function baseUrl(value, fallback) {
    return TralivoShared.serviceAddress(value, fallback);
  }

  function translationBase() {
    return baseUrl(config().translationServiceBaseURL, DEFAULT_BASE_URL);
  }

  function spellingBase() {
    return baseUrl(config().spellCheckServiceBaseURL, translationBase());
  }

  // The key goes to loopback services only.
  const isLoopback = TralivoShared.isLoopback;

  function serviceKey(url) {
    return TralivoShared.keyFor(config().serviceKey, url);
  }

  function timeoutMs() {
    const t = Number(config().requestTimeoutMs);
    return Number.isFinite(t) && t > 0 ? t : DEFAULT_TIMEOUT_MS;
  }

  // --------------------------------------------------------------- texts

  function strings() {
    const all = window.TralivoStrings || {};
    const own = config().strings && typeof config().strings === "object" ? config().strings : {};
    const language = typeof config().language === "string" ? config().language : "";
    return [own, all[language] || {}, all.en || {}];
  }

  function t(key, values) {
    let text = key;
    for (const table of strings()) {
      if (typeof table[key] === "string") {
        text = table[key];
        break;
      }
    }
    if (values) text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
    return text;
  }

  function languageName(code) {
    if (!code) return t("language.unknown");
    return TralivoShared.languageName(code, config().language || "en", state.languageNames[code]);
  }

  function localise() {
    document.querySelectorAll("[data-i18n]").forEach((el) => (el.textContent = t(el.dataset.i18n)));
    document.querySelectorAll("[data-i18n-title]").forEach((el) => (el.title = t(el.dataset.i18nTitle)));
    document.querySelectorAll("[data-i18n-aria]").forEach((el) => el.setAttribute("aria-label", t(el.dataset.i18nAria)));
    document.documentElement.lang = config().language || "en";
  }

  // ------------------------------------------------------------- storage

  function stored(name, fallback) {
    return TralivoShared.readStored(STORAGE_PREFIX + name, fallback);
  }

  function store(name, value) {
    try {
      window.localStorage.setItem(STORAGE_PREFIX + name, value);
    } catch (e) {
      /* storage unavailable: the choice lasts for this page only */
    }
  }

  // -------------------------------------------------------------- state

  const state = {
    screen: "empty",
    args: null, // the last tralivoTranslate arguments
    settingsArgs: null,
    text: "", // the text being translated
    source: "auto",
    detected: "",
    translation: "",
    request: 0, // generation of the current request; older answers are dropped
    finished: 0, // requests that have come back or failed, current or not
    controller: null,
    languageNames: {},
    targets: null, // code → targets, from the service
    writer: { text: "", language: "", matches: [] },
    quickSettings: null,
  };

  // ------------------------------------------------------------- network

  const ServiceError = TralivoShared.ServiceError;

  function cancelRequest() {
    TralivoShared.cancel(state);
  }

  function call(base, path, fields, method) {
    return TralivoShared.request(state, base, path, fields, { key: config().serviceKey, timeoutMs: timeoutMs(), method: method });
  }

  // A failure in plain words, with what to do about it.
  function describe(error, context) {
    if (error.kind === "down") return t(context === "spelling" ? "error.spellDown" : "error.serviceDown");
    if (error.kind === "timeout") return t("error.timeout");
    if (error.status === 429) return t("error.busy");
    if (error.status === 403 || error.status === 401) return t("error.refused");
    if (error.status === 413) return t("error.tooLong");
    const detail = error.detail || "";
    if (context === "translation" && error.status === 400) {
      if (/not supported|No translation from/i.test(detail)) {
        const from = state.source !== "auto" ? state.source : state.detected;
        return from
          ? t("error.noPair", { source: languageName(from), target: languageName(target()) })
          : t("error.noPairTarget", { target: languageName(target()) });
      }
      if (/Could not detect/i.test(detail)) return t("error.noLanguage");
      if (/limit/i.test(detail)) return t("error.tooLong");
    }
    return t("error.other", { detail: detail || "HTTP " + error.status });
  }

  // ------------------------------------------------------------ screens

  function show(screen) {
    state.screen = screen;
    for (const name of ["translate", "writer", "settings", "empty"]) $(name + "Screen").hidden = name !== screen;
    $("notNowButton").hidden = screen === "settings" || screen === "empty";
    $("backButton").hidden = !(screen === "settings" && state.args);
    $("quickSettingsButton").hidden = screen === "settings";
    closeMenu();
    fitHeight();
  }

  // What a screen's content needs, whatever room the window gives it now.
  function contentHeight(main) {
    const style = getComputedStyle(main);
    let last = null;
    for (const child of main.children) if (!child.hidden && child.getClientRects().length) last = child;
    if (!last) return parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    const bottom = last.getBoundingClientRect().bottom - main.getBoundingClientRect().top + main.scrollTop;
    return bottom + parseFloat(getComputedStyle(last).marginBottom) + parseFloat(style.paddingBottom);
  }

  let lastHeight = 0;
  // Ask the host for the height the content needs (it keeps it within its limits).
  function fitHeight() {
    requestAnimationFrame(() => {
      const card = $("card");
      if (!card) return;
      let height = 2; // the card's border
      for (const child of card.children) {
        if (child.hidden || child.classList.contains("menu")) continue;
        height += child.tagName === "MAIN" ? contentHeight(child) : child.offsetHeight;
      }
      height = Math.ceil(height);
      if (height !== lastHeight && hosted()) post("setHeight", { height: height });
      lastHeight = height;
    });
  }

  function setSourceLabel(label, domainOrApp) {
    $("sourceLabel").textContent = label || domainOrApp || "";
    $("sourceLabel").title = label || "";
  }

  // ------------------------------------------------------- translation

  function target() {
    return $("targetSelect").value || stored("targetLanguage", defaultTarget());
  }

  // The interface language, when it names one ("C" and "POSIX" do not).
  function defaultTarget() {
    return TralivoShared.defaultTarget(config().language);
  }

  function fillTargets(selected) {
    const select = $("targetSelect");
    const codes = state.targets
      ? Array.from(new Set(Object.values(state.targets).flat().concat(Object.keys(state.targets))))
      : FALLBACK_TARGETS.slice();
    if (selected && !codes.includes(selected)) codes.push(selected);
    codes.sort((a, b) => languageName(a).localeCompare(languageName(b)));
    select.replaceChildren();
    for (const code of codes) {
      const option = document.createElement("option");
      option.value = code;
      option.textContent = languageName(code);
      select.append(option);
    }
    select.value = selected;
  }

  async function loadLanguages() {
    if (state.targets) return;
    const generation = state.request;
    try {
      const list = await fetch(translationBase() + "/languages", {
        cache: "no-store",
        headers: serviceKey(translationBase()) ? { "X-Tralivo-Key": serviceKey(translationBase()) } : {},
      }).then((r) => (r.ok ? r.json() : null));
      if (!Array.isArray(list)) return;
      const targets = {};
      for (const item of list) {
        if (!item || typeof item.code !== "string") continue;
        targets[item.code] = Array.isArray(item.targets) ? item.targets.filter((c) => typeof c === "string") : [];
        if (typeof item.name === "string") state.languageNames[item.code] = item.name;
      }
      state.targets = targets;
      if (generation === state.request || state.screen === "translate") fillTargets(target());
    } catch (e) {
      /* the list stays the built-in one; translation reports the failure */
    }
  }

  function showSentence(text, sentence) {
    const el = $("sentence");
    el.replaceChildren();
    // Worth showing only for a short selection inside a longer sentence.
    const at = sentence ? sentence.indexOf(text) : -1;
    if (!sentence || sentence === text || text.length > 60 || at < 0) {
      el.hidden = true;
      return;
    }
    const mark = document.createElement("mark");
    mark.textContent = text;
    el.append(t("translate.sentence") + ": ", sentence.slice(0, at), mark, sentence.slice(at + text.length));
    el.hidden = false;
  }

  function showPage(url) {
    const el = $("pageAddress");
    el.textContent = url ? t("translate.page") + ": " + url : "";
    el.title = url || "";
    el.hidden = !url;
  }

  function setTranslateError(message) {
    $("translateError").hidden = !message;
    $("translationText").hidden = !!message;
    $("translateErrorText").textContent = message || "";
  }

  function setTranslation(text, working) {
    const el = $("translationText");
    el.textContent = text;
    el.classList.toggle("working", !!working);
    $("copyButton").disabled = working || !state.translation;
    $("replaceButton").disabled = working || !state.translation;
  }

  function showDetected() {
    const code = state.source !== "auto" ? state.source : state.detected;
    $("sourceLanguage").textContent =
      state.source === "auto"
        ? code
          ? t("translate.detected", { language: languageName(code) })
          : t("translate.auto")
        : languageName(code);
  }

  async function translate() {
    cancelRequest();
    const text = state.text;
    const to = target();
    state.translation = "";
    setTranslateError("");
    $("pivot").hidden = true;
    $("translateStatus").textContent = "";
    setTranslation(t("translate.working"), true);
    showDetected();
    fitHeight();
    try {
      // Text already in the chosen language goes into the previous one instead.
      const second = stored("secondLanguage", to === "en" ? "es" : "en");
      let reply;
      let redirected = false;
      try {
        reply = await call(translationBase(), "/translate", { q: text, source: state.source, target: to, format: "text" });
      } catch (error) {
        // A word or two cannot be recognised on its own: recognise the
        // sentence around it, else take the language of the last text.
        if (!(state.source === "auto" && error.status === 400 && /Could not detect/i.test(error.detail))) throw error;
        state.detected = (await detectAround(text)) || stored("lastSource", "");
        const into = state.detected === to ? second : to;
        if (!state.detected || state.detected === into) throw error;
        reply = await call(translationBase(), "/translate", { q: text, source: state.detected, target: into, format: "text" });
        if (into !== to) {
          $("targetSelect").value = into;
          redirected = true;
        }
      }
      if (reply.detectedLanguage && typeof reply.detectedLanguage.language === "string")
        state.detected = reply.detectedLanguage.language;
      if (state.detected) store("lastSource", state.detected);
      if (!redirected && state.source === "auto" && state.detected === to && second !== to) {
        reply = await call(translationBase(), "/translate", { q: text, source: to, target: second, format: "text" });
        $("targetSelect").value = second;
      }
      if (typeof reply.translatedText !== "string") throw new ServiceError("http", 200, "no translatedText");
      state.translation = reply.translatedText;
      setTranslation(state.translation, false);
      const pivots = Array.isArray(reply.pivotLanguages) ? reply.pivotLanguages.filter((c) => typeof c === "string") : [];
      if (pivots.length) {
        $("pivot").textContent = t("translate.pivot", { languages: pivots.map(languageName).join(", ") });
        $("pivot").hidden = false;
      }
    } catch (error) {
      if (error.kind === "stale") return;
      setTranslation("", false);
      setTranslateError(describe(error, "translation"));
    } finally {
      showDetected();
      fitHeight();
    }
  }

  async function detectAround(text) {
    const sentence = state.args && state.args.sentence && state.args.sentence.includes(text) ? state.args.sentence : "";
    if (!sentence) return "";
    try {
      const reply = await call(translationBase(), "/detect", { q: sentence });
      return Array.isArray(reply) && reply[0] && typeof reply[0].language === "string" ? reply[0].language : "";
    } catch (error) {
      if (error.kind === "stale") throw error;
      return "";
    }
  }

  function startTranslation(args) {
    state.args = args;
    state.text = args.text;
    state.source = "auto";
    state.detected = "";
    $("originalText").textContent = args.rawText || args.text;
    showSentence(args.rawText || args.text, args.sentence);
    showPage(args.pageURL);
    $("replaceButton").hidden = args.isReadingMode;
    fillTargets(stored("targetLanguage", defaultTarget()));
    show("translate");
    translate();
    loadLanguages();
  }

  function chooseTarget() {
    const previous = stored("targetLanguage", "");
    const chosen = $("targetSelect").value;
    if (previous && previous !== chosen) store("secondLanguage", previous);
    store("targetLanguage", chosen);
    post("getQsStorageItem", { targetLanguage: chosen });
    translate();
  }

  function swap() {
    if (!state.translation) return;
    const from = state.source !== "auto" ? state.source : state.detected;
    if (!from) return;
    const to = target();
    state.text = state.translation;
    state.source = to;
    $("originalText").textContent = state.text;
    $("sentence").hidden = true;
    fillTargets(from);
    store("targetLanguage", from);
    store("secondLanguage", to);
    translate();
  }

  async function copy(text, statusId) {
    const done = await TralivoShared.copyText(text);
    if (statusId) $(statusId).textContent = done ? t("translate.copied") : "";
    return done;
  }

  let replaceStatusId = "translateStatus";
  let replacedText = "";
  function replaceWith(text, statusId) {
    if (!text) return;
    replaceStatusId = statusId;
    replacedText = text;
    post("replaceText", { text: text }, { success: "tralivoReplaceSucceeded", error: "tralivoReplaceFailed" });
  }

  function openApp() {
    const writer = state.screen === "writer";
    post("openApp", {
      text: writer ? state.writer.text : state.text,
      tab: writer ? "2" : "1",
      lang: writer ? state.writer.language : state.source !== "auto" ? state.source : state.detected,
      target: writer ? "" : target(),
    });
  }

  // ------------------------------------------------------------ writer

  function writerLanguage(code) {
    return TralivoShared.writerLanguage(code);
  }

  function fillWriterLanguages(selected) {
    const select = $("writerLanguage");
    select.replaceChildren();
    for (const l of WRITER_LANGUAGES) {
      const option = document.createElement("option");
      option.value = l.code;
      option.textContent = languageName(l.code);
      select.append(option);
    }
    select.value = selected || "";
  }

  function setWriterError(message) {
    $("writerError").hidden = !message;
    $("writerErrorText").textContent = message || "";
  }

  // The text with its mistakes underlined; offsets are UTF-16 code units,
  // the unit of JavaScript strings and of the check service's replies.
  function renderWriter() {
    const w = state.writer;
    const view = $("checkedText");
    view.replaceChildren();
    let at = 0;
    w.matches.forEach((match, index) => {
      if (match.offset > at) view.append(w.text.slice(at, match.offset));
      const span = document.createElement("span");
      span.className = "mistake";
      span.textContent = w.text.slice(match.offset, match.offset + match.length);
      span.addEventListener("click", () => {
        const first = $("matches").children[index] && $("matches").children[index].querySelector("button");
        if (first) first.focus();
      });
      view.append(span);
      at = match.offset + match.length;
    });
    if (at < w.text.length) view.append(w.text.slice(at));

    const list = $("matches");
    list.replaceChildren();
    w.matches.forEach((match, index) => {
      const item = TralivoShared.matchItem(
        w.text,
        match,
        t,
        (value) => applySuggestion(index, value),
      () => ignoreMatch(index),
      );
      list.append(item);
    });
    const count = w.matches.length;
    $("writerSummary").textContent = w.checked
      ? count === 0
        ? t("writer.noMistakes")
        : count === 1
          ? t("writer.mistake")
          : t("writer.mistakes", { count: count })
      : "";
    $("writerCopyButton").disabled = !w.text;
    $("writerReplaceButton").disabled = !w.text || !w.changed;
    fitHeight();
  }

  // One click applies a suggestion; the matches after it move by the change
  // in length, those overlapping it are dropped.
  function applySuggestion(index, value) {
    const w = state.writer;
    const match = w.matches[index];
    if (!match) return;
    const end = match.offset + match.length;
    w.text = w.text.slice(0, match.offset) + value + w.text.slice(end);
    const delta = value.length - match.length;
    w.matches = w.matches
      .filter((m, i) => i !== index && (m.offset >= end || m.offset + m.length <= match.offset))
      .map((m) => (m.offset >= end ? Object.assign({}, m, { offset: m.offset + delta }) : m));
    w.changed = true;
    renderWriter();
    const next = $("matches").querySelector("button");
    if (next) next.focus();
  }

  function ignoreMatch(index) {
    state.writer.matches.splice(index, 1);
    renderWriter();
  }

  // The check service's matches, kept only where they fit the text.
  function readMatches(reply, text) {
    if (!reply || !Array.isArray(reply.matches)) return [];
    const out = [];
    for (const m of reply.matches) {
      if (!m || !Number.isInteger(m.offset) || !Number.isInteger(m.length)) continue;
      if (m.offset < 0 || m.length <= 0 || m.offset + m.length > text.length) continue;
      if (out.length && m.offset < out[out.length - 1].offset + out[out.length - 1].length) continue;
      const replacements = Array.isArray(m.replacements)
        ? m.replacements.map((r) => r && r.value).filter((v) => typeof v === "string").slice(0, 5)
        : [];
      out.push({
        offset: m.offset,
        length: m.length,
        message: typeof m.message === "string" ? m.message : "",
        replacements: replacements,
      });
    }
    return out.sort((a, b) => a.offset - b.offset);
  }

  async function checkSpelling() {
    cancelRequest();
    const w = state.writer;
    const language = writerLanguage($("writerLanguage").value);
    setWriterError("");
    w.matches = [];
    w.checked = false;
    $("writerStatus").textContent = "";
    if (!language) {
      renderWriter();
      setWriterError(t("writer.unsupported"));
      return;
    }
    w.language = language.code;
    renderWriter();
    $("writerSummary").textContent = t("writer.working");
    const text = w.text;
    try {
      const reply = await call(spellingBase(), "/v2/check", { text: text, language: language.check });
      w.matches = readMatches(reply, text);
      w.checked = true;
    } catch (error) {
      if (error.kind === "stale") return;
      setWriterError(describe(error, "spelling"));
    }
    renderWriter();
  }

  async function startWriter(args) {
    state.args = args;
    const w = state.writer;
    w.text = args.rawText || args.text;
    w.changed = false;
    w.checked = false;
    w.matches = [];
    $("writerReplaceButton").hidden = args.isReadingMode;
    let language = writerLanguage(args.detectedLanguage);
    fillWriterLanguages(language ? language.code : "");
    show("writer");
    if (!language) {
      // No language from the agent: ask the translation service.
      cancelRequest();
      renderWriter();
      $("writerSummary").textContent = t("writer.working");
      try {
        const reply = await call(translationBase(), "/detect", { q: w.text });
        const best = Array.isArray(reply) && reply[0] && typeof reply[0].language === "string" ? reply[0].language : "";
        language = writerLanguage(best);
      } catch (error) {
        if (error.kind === "stale") return;
      }
      fillWriterLanguages(language ? language.code : "");
    }
    checkSpelling();
  }

  // ---------------------------------------------------------- settings

  function fillSources(select, value) {
    select.replaceChildren();
    for (const s of SOURCES) {
      const option = document.createElement("option");
      option.value = s.value;
      option.textContent = t(s.key);
      select.append(option);
    }
    select.value = SOURCES.some((s) => s.value === value) ? value : "reading_and_writing";
  }

  function readQuickSettings(extra) {
    let given = extra;
    if (typeof given === "string" && given !== "") {
      try {
        given = JSON.parse(given);
      } catch (e) {
        given = null;
      }
    }
    if (!given || typeof given !== "object") given = config().quickSearchSettings;
    if (!given || typeof given !== "object") {
      try {
        given = JSON.parse(stored("quickSearchSettings", "null"));
      } catch (e) {
        given = null;
      }
    }
    given = given && typeof given === "object" ? given : {};
    const flag = (v) => v === true || v === 1 || v === "1" || v === "true";
    const source = (v) => (SOURCES.some((s) => s.value === v) ? v : "reading_and_writing");
    return {
      isQuickSearchEnabled: flag(given.isQuickSearchEnabled) ? 1 : 0,
      quickSearch: source(given.quickSearch),
      isDoubleClickEnabled: flag(given.isDoubleClickEnabled) ? 1 : 0,
      doubleClick: source(given.doubleClick),
    };
  }

  function startSettings(args) {
    state.settingsArgs = args;
    const s = readQuickSettings(args.current);
    state.quickSettings = s;
    const place = args.domainOrApp || args.label || t("notNow.here");
    $("settingsFor").textContent = t("settings.for", { place: place });
    $("iconSwitch").checked = !!s.isQuickSearchEnabled;
    $("doubleClickSwitch").checked = !!s.isDoubleClickEnabled;
    fillSources($("iconSource"), s.quickSearch);
    fillSources($("doubleClickSource"), s.doubleClick);
    $("iconSource").disabled = !s.isQuickSearchEnabled;
    $("doubleClickSource").disabled = !s.isDoubleClickEnabled;
    $("pauseTitle").textContent = t("settings.pause", { place: place });
    const buttons = $("pauseButtons");
    buttons.replaceChildren();
    for (const p of PAUSE_MODES.concat([{ key: "notNow.enable", mode: 0 }])) {
      const button = document.createElement("button");
      button.textContent = t(p.key);
      button.dataset.mode = String(p.mode);
      button.addEventListener("click", () => post("disableQuickSearch", { mode: p.mode }));
      buttons.append(button);
    }
    $("settingsStatus").textContent = "";
    show("settings");
  }

  // The switches go to the agent, which writes them into the shared settings
  // and tells the main application.
  function saveQuickSettings() {
    const s = {
      quickSearch: $("iconSource").value,
      doubleClick: $("doubleClickSource").value,
      isQuickSearchEnabled: $("iconSwitch").checked ? 1 : 0,
      isDoubleClickEnabled: $("doubleClickSwitch").checked ? 1 : 0,
    };
    $("iconSource").disabled = !s.isQuickSearchEnabled;
    $("doubleClickSource").disabled = !s.isDoubleClickEnabled;
    state.quickSettings = s;
    store("quickSearchSettings", JSON.stringify(s));
    post("settingsUpdated", s);
    post("notifySettingsUpdated");
    $("settingsStatus").textContent = t("settings.saved");
  }

  // ------------------------------------------------------ not-now menu

  function openMenu() {
    const menu = $("notNowMenu");
    menu.replaceChildren();
    const args = state.args || state.settingsArgs || {};
    const title = document.createElement("div");
    title.className = "menu-title";
    title.textContent = t("notNow.title", { place: args.domainOrApp || args.label || t("notNow.here") });
    menu.append(title);
    for (const p of PAUSE_MODES) {
      const button = document.createElement("button");
      button.setAttribute("role", "menuitem");
      button.dataset.mode = String(p.mode);
      button.textContent = t(p.key);
      button.addEventListener("click", () => {
        closeMenu();
        post("disableQuickSearch", { mode: p.mode });
      });
      menu.append(button);
    }
    menu.hidden = false;
    $("notNowButton").setAttribute("aria-expanded", "true");
    menu.querySelector("button").focus();
  }

  function closeMenu() {
    $("notNowMenu").hidden = true;
    $("notNowButton").setAttribute("aria-expanded", "false");
  }

  // ------------------------------------------------------------- theme

  function applyTheme(scheme) {
    if (scheme === "dark" || scheme === "light") document.documentElement.dataset.theme = scheme;
    else delete document.documentElement.dataset.theme;
  }

  // -------------------------------------------------------- host calls

  const flag = (v) => v === true || v === "true";
  const text = (v) => (v === undefined || v === null ? "" : String(v));

  // The agent's translation call, twelve arguments (see the host's bridge).
  window.tralivoTranslate = function (
    normalized, isReadingMode, label, openedDirectly, raw, sentence, pageURL,
    windowTitle, domainOrApp, label2, detectedLanguage, popupKind
  ) {
    const args = {
      text: text(normalized),
      isReadingMode: flag(isReadingMode),
      label: text(label),
      isPopupOpenedDirectly: flag(openedDirectly),
      rawText: text(raw),
      sentence: text(sentence),
      pageURL: text(pageURL),
      windowTitle: text(windowTitle),
      domainOrApp: text(domainOrApp),
      detectedLanguage: text(detectedLanguage),
      popupKind: parseInt(text(popupKind), 10) || 0,
    };
    window.tralivoLastCall = args;
    setSourceLabel(args.label, args.domainOrApp);
    if (!args.text && !args.rawText) {
      show("empty");
      return;
    }
    if (args.popupKind === 1) startWriter(args);
    else startTranslation(args);
  };

  // The quick-search settings: source label, site or application, reading
  // mode, opened directly, and optionally the current switches as JSON.
  window.tralivoSettings = function (label, domainOrApp, isReadingMode, openedDirectly, current) {
    cancelRequest();
    const args = {
      label: text(label),
      domainOrApp: text(domainOrApp),
      isReadingMode: flag(isReadingMode),
      isPopupOpenedDirectly: flag(openedDirectly),
      current: current,
    };
    setSourceLabel(args.label, args.domainOrApp);
    startSettings(args);
  };

  // What the main window's page stored (a JSON object of strings) reaches
  // the popup: keep the items it shares with this page.
  window.updateStorage = function (storage) {
    let items;
    try {
      items = typeof storage === "string" ? JSON.parse(storage) : storage;
    } catch (e) {
      return;
    }
    if (!items || typeof items !== "object" || Array.isArray(items)) return;
    for (const [name, value] of Object.entries(items)) {
      if (typeof value !== "string") continue;
      if (name === "targetLanguage" || name === "secondLanguage") store(name, value);
      else if (name === "theme") applyTheme(value);
      else if (name === "uiLanguage") {
        window.tralivoConfig = Object.assign({}, config(), { language: value });
        localise();
      }
    }
  };

  // The popup was closed: forget the text, stop what is in flight.
  window.tralivoClean = function () {
    cancelRequest();
    state.args = null;
    state.settingsArgs = null;
    state.text = "";
    state.translation = "";
    state.writer = { text: "", language: "", matches: [] };
    $("originalText").textContent = "";
    $("translationText").textContent = "";
    $("checkedText").replaceChildren();
    $("matches").replaceChildren();
    $("sentence").hidden = true;
    $("pageAddress").hidden = true;
    $("sourceLabel").textContent = "";
    setTranslateError("");
    setWriterError("");
    for (const id of ["translateStatus", "writerStatus", "settingsStatus"]) $(id).textContent = "";
    lastHeight = 0;
    show("empty");
  };

  // Callbacks named in "replaceText".
  window.tralivoReplaceSucceeded = function () {
    $(replaceStatusId).textContent = t("translate.replaced");
  };
  window.tralivoReplaceFailed = function () {
    copy(replacedText, null);
    $(replaceStatusId).textContent = t("translate.replaceFailed");
  };

  // Settings from the host: the service addresses and key, the interface
  // language and its texts, the colour scheme. Merged into what is known.
  window.tralivoConfigure = function (values) {
    let v = values;
    if (typeof v === "string") {
      try {
        v = JSON.parse(v);
      } catch (e) {
        return;
      }
    }
    if (!v || typeof v !== "object") return;
    window.tralivoConfig = Object.assign({}, config(), v);
    if ("colorScheme" in v) applyTheme(v.colorScheme);
    if ("language" in v || "strings" in v) localise();
  };

  window.tralivoTheme = function (scheme) {
    applyTheme(text(scheme));
  };

  // For tests and the preview: what the page would know.
  window.TralivoPage = {
    isLoopback: isLoopback,
    serviceKey: serviceKey,
    baseUrl: baseUrl,
    devLog: devLog,
    requestsFinished: () => state.finished,
  };

  // -------------------------------------------------------------- start

  function wire() {
    $("closeButton").addEventListener("click", () => post("closeWindow"));
    $("targetSelect").addEventListener("change", chooseTarget);
    $("swapButton").addEventListener("click", swap);
    $("retryButton").addEventListener("click", translate);
    $("copyButton").addEventListener("click", () => copy(state.translation, "translateStatus"));
    $("replaceButton").addEventListener("click", () => replaceWith(state.translation, "translateStatus"));
    $("openAppButton").addEventListener("click", openApp);
    $("writerLanguage").addEventListener("change", checkSpelling);
    $("writerRetryButton").addEventListener("click", checkSpelling);
    $("writerCopyButton").addEventListener("click", () => copy(state.writer.text, "writerStatus"));
    $("writerReplaceButton").addEventListener("click", () => replaceWith(state.writer.text, "writerStatus"));
    $("writerOpenAppButton").addEventListener("click", openApp);
    $("notNowButton").addEventListener("click", () => ($("notNowMenu").hidden ? openMenu() : closeMenu()));
    $("backButton").addEventListener("click", () => {
      if (state.args) window.tralivoTranslate(
        state.args.text, String(state.args.isReadingMode), state.args.label, String(state.args.isPopupOpenedDirectly),
        state.args.rawText, state.args.sentence, state.args.pageURL, state.args.windowTitle, state.args.domainOrApp,
        state.args.label, state.args.detectedLanguage, String(state.args.popupKind));
    });
    $("quickSettingsButton").addEventListener("click", () => {
      const a = state.args || {};
      startSettings({ label: a.label || "", domainOrApp: a.domainOrApp || "", current: null });
    });
    $("settingsButton").addEventListener("click", () => post("openSettings"));
    $("feedbackButton").addEventListener("click", () => post("openFeedback"));
    $("quitButton").addEventListener("click", () => post("quitTralivo"));
    for (const id of ["iconSwitch", "doubleClickSwitch", "iconSource", "doubleClickSource"])
      $(id).addEventListener("change", saveQuickSettings);

    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      if (!$("notNowMenu").hidden) {
        closeMenu();
        $("notNowButton").focus();
      } else {
        post("closeWindow");
      }
    });
    document.addEventListener("click", (event) => {
      if (!$("notNowMenu").hidden && !$("notNowMenu").contains(event.target) && event.target !== $("notNowButton"))
        closeMenu();
    });
  }

  function start() {
    if (config().colorScheme) applyTheme(config().colorScheme);
    localise();
    wire();
    show("empty");
    if (!hosted()) {
      // Previewing in a browser: show a sample so the screens can be looked at.
      document.body.classList.add("dev");
      $("devBanner").hidden = false;
      const sample = new URLSearchParams(location.search);
      const screen = sample.get("screen");
      if (screen === "settings") window.tralivoSettings("Mousepad", "Mousepad", "false", "false");
      else if (screen !== "empty")
        window.tralivoTranslate(
          sample.get("text") || "Quiet rivers carry ancient stones.", "false", "Mousepad", "false",
          sample.get("text") || "Quiet rivers carry ancient stones.", "", "", "", "Mousepad", "Mousepad",
          sample.get("lang") || "en", screen === "writer" ? "1" : "0");
      return;
    }
    post("documentReady");
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
