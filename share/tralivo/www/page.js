// The main window's page: translation, spelling, documents, settings, the
// account and the permission pages. The host (the tralivo program) shows it in
// a web view and talks to it through the functions at the end of this file;
// the page answers with commands posted to
// window.webkit.messageHandlers.tralivoContext. Every text from outside (the
// host's arguments, the services' replies, the history) reaches the screen
// through textContent only, never as markup.
"use strict";

(function () {
  const DEFAULT_BASE_URL = "http://127.0.0.1:5755";
  const DEFAULT_TIMEOUT_MS = 15000;
  const DOCUMENT_TIMEOUT_MS = 300000;
  const STORAGE_PREFIX = "tralivo.main.";
  const HISTORY_LIMIT = 50;
  const HISTORY_SHOWN = 12;
  const WOW_EVERY_MS = 7 * 24 * 3600 * 1000;
  const HELP_URL = "https://www.tralivo.app/help";
  const FEEDBACK_ADDRESS = "support@tralivo.app";
  const BACKGROUND = { light: "#f0f2f5", dark: "#171717" };
  const WRITER_LANGUAGES = TralivoShared.WRITER_LANGUAGES;
  // Offered while the service's own list is not known.
  const FALLBACK_LANGUAGES = ["ca", "de", "en", "es", "fr", "it", "pt", "ru"];
  // Event locations sent with "register": where the sign-in started.
  const EVENT_LOCATION = { account: 1, settings: 2 };

  const $ = (id) => document.getElementById(id);

  // ---------------------------------------------------------------- host

  function hosted() {
    return TralivoShared.hosted();
  }

  // Commands that would have been sent while previewing outside the host.
  const devLog = [];

  // One command to the host: {message, data, success, error}. Callback names
  // are plain identifiers of functions this page defines on window.
  function post(message, data, callbacks) {
    const body = { message: message };
    if (data !== undefined) body.data = data;
    if (callbacks) {
      if (callbacks.success) body.success = callbacks.success;
      if (callbacks.error) body.error = callbacks.error;
    }
    if (hosted()) {
      try {
        window.webkit.messageHandlers.tralivoContext.postMessage(body);
      } catch (e) {
        /* the host went away: nothing to tell */
      }
      return;
    }
    devLog.push(body);
    const log = $("devLog");
    if (log) {
      log.hidden = false;
      log.textContent = devLog.slice(-8).map((m) => JSON.stringify(m)).join("\n");
    }
  }

  let configuration = {};
  function config() {
    return configuration;
  }

  // A service address: http(s), a host, an optional port, nothing else.
  function baseUrl(value, fallback) {
    return TralivoShared.serviceAddress(typeof value === "string" ? value.trim() : value, fallback);
  }

  const translationBase = () => baseUrl(config().translationServiceBaseURL, DEFAULT_BASE_URL);
  const detectionBase = () => baseUrl(config().detectionServiceBaseURL, DEFAULT_BASE_URL);

  // The suite's key goes to the suite's own service on this machine only.
  function serviceKey(url) {
    return TralivoShared.keyFor(config().serviceKey, url);
  }

  // --------------------------------------------------------------- texts

  function uiLanguage() {
    const l = config().language;
    if (typeof l !== "string" || !l) return "en";
    return l.slice(0, 2).toLowerCase();
  }

  function t(key, values) {
    const all = window.TralivoMainStrings || {};
    let text = key;
    for (const table of [all[uiLanguage()] || {}, all.en || {}]) {
      if (typeof table[key] === "string") {
        text = table[key];
        break;
      }
    }
    if (values) text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
    return text;
  }

  const languageNames = {};
  function languageName(code) {
    if (!code) return t("language.unknown");
    return TralivoShared.languageName(code, uiLanguage(), languageNames[code]);
  }

  function localise() {
    document.querySelectorAll("[data-i18n]").forEach((el) => (el.textContent = t(el.dataset.i18n)));
    document.querySelectorAll("[data-i18n-title]").forEach((el) => (el.title = t(el.dataset.i18nTitle)));
    document.querySelectorAll("[data-i18n-aria]").forEach((el) => el.setAttribute("aria-label", t(el.dataset.i18nAria)));
    document.querySelectorAll("[data-i18n-placeholder]").forEach((el) => (el.placeholder = t(el.dataset.i18nPlaceholder)));
    document.documentElement.lang = uiLanguage();
  }

  // ------------------------------------------------------------- storage

  function stored(name, fallback) {
    return TralivoShared.readStored(STORAGE_PREFIX + name, fallback);
  }

  function store(name, value) {
    try {
      if (value === null) window.localStorage.removeItem(STORAGE_PREFIX + name);
      else window.localStorage.setItem(STORAGE_PREFIX + name, value);
    } catch (e) {
      /* storage unavailable: the choice lasts while the page does */
    }
  }

  function storedJson(name, fallback) {
    try {
      const v = JSON.parse(stored(name, "null"));
      return v === null ? fallback : v;
    } catch (e) {
      return fallback;
    }
  }

  // -------------------------------------------------------------- state

  const state = {
    screen: "translate",
    previous: "translate", // where "Back" and Escape return from settings
    replace: false, // the text came from another application that may take it back
    source: "auto",
    detected: "",
    translation: "",
    translatedText: "",
    languages: null, // code → targets, from the service
    request: 0,
    finished: 0,
    controller: null,
    writer: { text: "", language: "", matches: [], checked: false },
    theme: "light", // what the host says the desktop uses
    wide: false,
    doubled: false,
    themeFromHost: false,
    access: "", // the permission page shown: "app", "agent" or ""
    accessApp: null,
    accessAgent: null,
    recording: false,
  };

  // ------------------------------------------------------------- network

  const ServiceError = TralivoShared.ServiceError;

  function cancelRequest() {
    TralivoShared.cancel(state);
  }

  function call(base, path, fields) {
    return TralivoShared.request(state, base, path, fields, { key: config().serviceKey, timeoutMs: DEFAULT_TIMEOUT_MS });
  }

  function describe(error, context) {
    if (error.kind === "down") return t(context === "spelling" ? "error.spellDown" : "error.serviceDown");
    if (error.kind === "timeout") return t("error.timeout");
    const detail = error.detail || "";
    if (context === "document" && error.status === 503 && /not available/i.test(detail)) return t("documents.noEndpoint");
    if (error.status === 429 || error.status === 503) return t("error.busy");
    if (error.status === 403 || error.status === 401) return t("error.refused");
    if (error.status === 413) return t(context === "document" ? "documents.tooLarge" : "error.tooLong");
    if (context === "document") {
      if (error.status === 415) return t("documents.unsupported");
      if (/limit/i.test(detail)) return t("documents.tooLarge");
      if (error.status === 404 || error.status === 405) return t("documents.noEndpoint");
      if (/empty/i.test(detail)) return t("documents.emptyFile");
    }
    if (error.status === 400) {
      if (/not supported|No translation from|uninstalled|unknown language/i.test(detail)) {
        const from = context === "document" ? $("documentSource").value : sourceLanguage();
        return from && from !== "auto"
          ? t("error.noPair", { source: languageName(from), target: languageName(target(context)) })
          : t("error.noLanguage");
      }
      if (/Could not detect/i.test(detail)) return t("error.noLanguage");
      if (/limit|too long/i.test(detail)) return t("error.tooLong");
    }
    return t("error.other", { detail: detail || "HTTP " + error.status });
  }

  // ------------------------------------------------------------ screens

  const SCREENS = ["translate", "writer", "documents", "settings", "account", "feedback"];

  function show(screen) {
    if (!SCREENS.includes(screen)) screen = "translate";
    if (state.recording) stopRecording();
    if (screen !== "settings" && screen !== "feedback") state.previous = screen;
    const wasWide = state.screen === "settings";
    state.screen = screen;
    for (const name of SCREENS) $(name + "Screen").hidden = name !== screen;
    document.querySelectorAll("#tabs [data-screen]").forEach((tab) => {
      const on = tab.dataset.screen === screen;
      tab.setAttribute("aria-selected", on ? "true" : "false");
      tab.classList.toggle("active", on);
    });
    const wide = screen === "settings";
    document.body.classList.toggle("wide", wide);
    if (wide !== wasWide || wide !== state.wide) {
      state.wide = wide;
      post("setSettingsWidth", { isWide: wide });
    }
    if (screen === "settings") enterSettings();
    if (screen === "account") renderAccount();
    if (screen === "documents") fillLanguageSelects();
  }

  // ------------------------------------------------------ languages

  function languageCodes() {
    if (!state.languages) return FALLBACK_LANGUAGES.slice();
    return Array.from(new Set(Object.keys(state.languages).concat(Object.values(state.languages).flat())));
  }

  function fillSelect(select, codes, selected, withAuto) {
    const sorted = codes.slice().sort((a, b) => languageName(a).localeCompare(languageName(b)));
    if (selected && selected !== "auto" && !sorted.includes(selected)) sorted.push(selected);
    select.replaceChildren();
    if (withAuto) {
      const option = document.createElement("option");
      option.value = "auto";
      option.textContent = t("translate.detect");
      select.append(option);
    }
    for (const code of sorted) {
      const option = document.createElement("option");
      option.value = code;
      option.textContent = languageName(code);
      select.append(option);
    }
    select.value = selected || (withAuto ? "auto" : sorted[0] || "");
  }

  function defaultTarget() {
    return TralivoShared.defaultTarget(config().language);
  }

  function target(context) {
    if (context === "document") return $("documentTarget").value || stored("targetLanguage", defaultTarget());
    return $("targetSelect").value || stored("targetLanguage", defaultTarget());
  }

  function sourceLanguage() {
    return state.source !== "auto" ? state.source : state.detected;
  }

  // The target shown stays unless the stored one is asked for (it changed).
  function fillLanguageSelects(storedTarget) {
    const codes = languageCodes();
    const to = (!storedTarget && $("targetSelect").value) || stored("targetLanguage", defaultTarget());
    fillSelect($("sourceSelect"), codes, state.source, true);
    fillSelect($("targetSelect"), codes, to, false);
    fillSelect($("documentSource"), codes, $("documentSource").value || "auto", true);
    fillSelect($("documentTarget"), codes, $("documentTarget").value || stored("targetLanguage", defaultTarget()), false);
    showDetected();
  }

  async function loadLanguages() {
    try {
      const key = serviceKey(translationBase());
      const response = await fetch(translationBase() + "/languages", {
        cache: "no-store",
        headers: key ? { "X-Tralivo-Key": key } : {},
      });
      const list = response.ok ? await response.json() : null;
      if (!Array.isArray(list)) return;
      const languages = {};
      for (const item of list) {
        if (!item || typeof item.code !== "string") continue;
        languages[item.code] = Array.isArray(item.targets) ? item.targets.filter((c) => typeof c === "string") : [];
        if (typeof item.name === "string") languageNames[item.code] = item.name;
      }
      state.languages = languages;
      fillLanguageSelects();
    } catch (e) {
      /* the built-in list stays; translating says what is wrong */
    }
  }

  // ------------------------------------------------------- translation

  function showDetected() {
    const el = $("detectedLanguage");
    el.textContent =
      state.source === "auto" && state.detected ? t("translate.detected", { language: languageName(state.detected) }) : "";
  }

  function setTranslateError(message) {
    $("translateError").hidden = !message;
    $("resultText").hidden = !!message;
    $("translateErrorText").textContent = message || "";
  }

  function setResult(text, working) {
    const el = $("resultText");
    el.textContent = text;
    el.classList.toggle("working", !!working);
    el.classList.toggle("empty", !text);
    $("copyButton").disabled = !!working || !state.translation;
    $("replaceButton").disabled = !!working || !state.translation;
  }

  function updateCount() {
    const n = $("sourceText").value.length;
    $("charCount").textContent = n ? t("translate.chars", { count: n }) : "";
    $("clearButton").disabled = !n;
  }

  async function detect(text) {
    const reply = await call(translationBase(), "/detect", { q: text });
    return Array.isArray(reply) && reply[0] && typeof reply[0].language === "string" ? reply[0].language : "";
  }

  // A translation into `into` with the language left to the service.
  function guessTranslation(text, into) {
    const pending = call(translationBase(), "/translate", { q: text, source: "auto", target: into, format: "text" });
    pending.catch(() => {}); // a guess not taken may fail unseen
    return { into, pending };
  }

  // The guessed translation if it went from `from` ("auto": from whatever the
  // service found); null when the service found another language or failed
  // where an explicit source may not.
  async function fittingTranslation(pending, from) {
    try {
      const answer = await pending;
      const found = answer && answer.detectedLanguage ? answer.detectedLanguage.language : "";
      return from === "auto" || found === from ? answer : null;
    } catch (error) {
      if (error.kind === "stale" || from === "auto") throw error;
      return null;
    }
  }

  // fromTyping: started by a pause in typing rather than asked for.
  async function translate(fromTyping) {
    cancelRequest();
    const text = $("sourceText").value;
    state.translation = "";
    state.translatedText = text;
    setTranslateError("");
    $("pivotNote").hidden = true;
    $("translateStatus").textContent = "";
    if (!text.trim()) {
      state.detected = "";
      showDetected();
      setResult("", false);
      return;
    }
    let to = target();
    // The first translation fixes the target, so that a later change of the
    // interface language does not move it.
    if (!stored("targetLanguage", "")) store("targetLanguage", to);
    setResult(t("translate.working"), true);
    try {
      let from = state.source;
      let reply = null;
      if (from === "auto") {
        // The translations the recognition can call for are asked for beside
        // it, the language left to the service (which recognises it the same
        // way): into the target and, for a text not being typed, into the
        // language a text already in the target goes into. One that does not
        // fit what the recognition says is asked again.
        const second = stored("secondLanguage", to === "en" ? "es" : "en");
        const guesses = [guessTranslation(text, to)];
        if (fromTyping !== true && second !== to) guesses.push(guessTranslation(text, second));
        // Recognise the language so that it can be shown, and a text
        // already in the target goes into the language chosen before.
        try {
          state.detected = await detect(text);
        } catch (error) {
          if (error.kind === "stale") throw error;
          if (error.kind !== "http") throw error;
          state.detected = "";
        }
        if (state.detected === to && second !== to) {
          to = second;
          $("targetSelect").value = to;
        }
        from = state.detected || "auto";
        const fitting = guesses.find((guess) => guess.into === to);
        const answer = fitting ? fittingTranslation(fitting.pending, from) : Promise.resolve(null);
        showDetected();
        reply = await answer;
      }
      if (!reply) reply = await call(translationBase(), "/translate", { q: text, source: from, target: to, format: "text" });
      if (reply.detectedLanguage && typeof reply.detectedLanguage.language === "string")
        state.detected = reply.detectedLanguage.language;
      if (typeof reply.translatedText !== "string") throw new ServiceError("http", 200, "no translation in the reply");
      state.translation = reply.translatedText;
      setResult(state.translation, false);
      const pivots = Array.isArray(reply.pivotLanguages) ? reply.pivotLanguages.filter((c) => typeof c === "string") : [];
      if (pivots.length) {
        $("pivotNote").textContent = t("translate.pivot", { languages: pivots.map(languageName).join(", ") });
        $("pivotNote").hidden = false;
      }
      remember(text, state.translation, state.source === "auto" ? state.detected : state.source, to, fromTyping === true);
    } catch (error) {
      if (error.kind === "stale") return;
      state.translation = "";
      setResult("", false);
      setTranslateError(describe(error, "translation"));
    } finally {
      showDetected();
    }
  }

  let typingTimer = null;
  function translateSoon() {
    clearTimeout(typingTimer);
    typingTimer = setTimeout(() => translate(true), 700);
  }

  function translateNow() {
    clearTimeout(typingTimer);
    translate();
  }

  function setSourceText(text) {
    $("sourceText").value = text;
    updateCount();
  }

  function clearText() {
    cancelRequest();
    clearTimeout(typingTimer);
    setSourceText("");
    lastFromTyping = false;
    state.translation = "";
    state.detected = "";
    state.replace = false;
    $("replaceButton").hidden = true;
    $("writerReplaceButton").hidden = true;
    setTranslateError("");
    setResult("", false);
    showDetected();
    $("translateStatus").textContent = "";
    $("sourceText").focus();
  }

  function chooseTarget() {
    const previous = stored("targetLanguage", "");
    const chosen = $("targetSelect").value;
    if (previous && previous !== chosen) store("secondLanguage", previous);
    store("targetLanguage", chosen);
    shareStorage();
    if ($("sourceText").value.trim()) translateNow();
  }

  function chooseSource() {
    state.source = $("sourceSelect").value || "auto";
    if (state.source !== "auto") state.detected = "";
    showDetected();
    if ($("sourceText").value.trim()) translateNow();
  }

  function swap() {
    const from = sourceLanguage();
    const to = target();
    if (!from) return;
    if (state.translation) setSourceText(state.translation);
    state.source = to;
    state.detected = "";
    store("targetLanguage", from);
    store("secondLanguage", to);
    fillLanguageSelects(true);
    shareStorage();
    translateNow();
  }

  async function copy(text, statusId) {
    const done = await TralivoShared.copyText(text);
    if (statusId) $(statusId).textContent = done ? t("translate.copied") : "";
  }

  let pasteInto = "sourceText";
  function paste(into) {
    pasteInto = into;
    if (hosted()) {
      post("getClipboardData", undefined, { success: "tralivoPasteText", error: "tralivoPasteEmpty" });
      return;
    }
    if (navigator.clipboard && navigator.clipboard.readText)
      navigator.clipboard.readText().then(window.tralivoPasteText, window.tralivoPasteEmpty);
  }

  let replaceStatusId = "translateStatus";
  function replaceInApplication(text, statusId) {
    if (!text) return;
    replaceStatusId = statusId;
    // A missing permission shows its page; the host still tries.
    post("getStateAccessibility", undefined, { success: "tralivoAccessibilityState" });
    post("replaceText", text, { success: "tralivoReplaceDone" });
  }

  function toggleWidth() {
    state.doubled = !state.doubled;
    document.body.classList.toggle("doubled", state.doubled);
    const key = state.doubled ? "translate.narrower" : "translate.wider";
    $("widthButton").title = t(key);
    $("widthButton").setAttribute("aria-label", t(key));
    post("toggleWindowSize", { state: state.doubled });
  }

  // ------------------------------------------------------------ history

  function history() {
    const list = storedJson("history", []);
    return Array.isArray(list) ? list.filter((h) => h && typeof h.text === "string" && typeof h.translation === "string") : [];
  }

  // While the user types, each pause translates what is there so far: the
  // history keeps only the latest of those, not every half-typed text.
  let lastFromTyping = false;
  function remember(text, translation, from, to, fromTyping) {
    let list = history();
    if (fromTyping && lastFromTyping) list = list.slice(1);
    lastFromTyping = fromTyping;
    list = list.filter((h) => !(h.text === text && h.target === to));
    list.unshift({ text: text, translation: translation, source: from || "", target: to, time: Date.now() });
    store("history", JSON.stringify(list.slice(0, HISTORY_LIMIT)));
    renderHistory();
  }

  function renderHistory() {
    const list = $("historyList");
    list.replaceChildren();
    const items = history().slice(0, HISTORY_SHOWN);
    for (const h of items) {
      const item = document.createElement("li");
      const button = document.createElement("button");
      button.className = "history-item";
      button.title = t("history.use");
      const langs = document.createElement("span");
      langs.className = "langs";
      langs.textContent = (h.source ? h.source.toUpperCase() : "?") + " → " + String(h.target || "").toUpperCase();
      const original = document.createElement("span");
      original.className = "original";
      original.textContent = h.text;
      const translated = document.createElement("span");
      translated.className = "translated";
      translated.textContent = h.translation;
      button.append(langs, original, translated);
      button.addEventListener("click", () => {
        cancelRequest();
        setSourceText(h.text);
        state.source = "auto";
        state.detected = typeof h.source === "string" ? h.source : "";
        if (typeof h.target === "string" && h.target) store("targetLanguage", h.target);
        fillLanguageSelects(true);
        state.translation = h.translation;
        setTranslateError("");
        setResult(h.translation, false);
        showDetected();
        $("sourceText").focus();
      });
      item.append(button);
      list.append(item);
    }
    $("historyEmpty").hidden = items.length > 0;
    $("clearHistoryButton").hidden = items.length === 0;
  }

  // Once a week, a word the user has translated comes back as a notification.
  function wordOfTheWeek() {
    if (!hosted()) return;
    const last = Number(stored("wowTime", "0")) || 0;
    if (Date.now() - last < WOW_EVERY_MS) return;
    const words = history().filter((h) => /^\S{2,40}$/.test(h.text.trim()) && h.translation.trim() && h.source);
    if (!words.length) return;
    const h = words[Math.floor(Math.random() * words.length)];
    store("wowTime", String(Date.now()));
    post("wowNotification", {
      title: t("wow.title"),
      word: h.text.trim(),
      message: h.translation.trim(),
      lang: h.source || "",
      langName: languageName(h.source || ""),
    });
  }

  // ------------------------------------------------------------ writer

  function writerLanguage(code) {
    return TralivoShared.writerLanguage(code);
  }

  function fillWriterLanguages(selected) {
    const select = $("writerLanguage");
    const current = selected !== undefined ? selected : select.value;
    select.replaceChildren();
    const auto = document.createElement("option");
    auto.value = "auto";
    auto.textContent = t("writer.auto");
    select.append(auto);
    for (const l of WRITER_LANGUAGES) {
      const option = document.createElement("option");
      option.value = l.code;
      option.textContent = languageName(l.code);
      select.append(option);
    }
    select.value = writerLanguage(current) ? writerLanguage(current).code : "auto";
  }

  function setWriterError(message) {
    $("writerError").hidden = !message;
    $("writerErrorText").textContent = message || "";
  }

  async function checkSpelling() {
    cancelRequest();
    const w = state.writer;
    w.text = $("writerText").value;
    w.matches = [];
    w.checked = false;
    setWriterError("");
    $("writerStatus").textContent = "";
    if (!w.text.trim()) {
      renderWriter();
      setWriterError(t("writer.empty"));
      return;
    }
    renderWriter();
    $("writerSummary").textContent = t("writer.working");
    try {
      let language = writerLanguage($("writerLanguage").value);
      if (!language) {
        let code = "";
        try {
          code = await detect(w.text);
        } catch (error) {
          if (error.kind !== "http") throw error;
        }
        language = writerLanguage(code);
        if (!language) {
          $("writerSummary").textContent = "";
          setWriterError(t("writer.unsupported"));
          return;
        }
      }
      w.language = language.code;
      const reply = await call(translationBase(), "/v2/check", { text: w.text, language: language.check });
      w.matches = readMatches(reply, w.text);
      w.checked = true;
    } catch (error) {
      if (error.kind === "stale") return;
      $("writerSummary").textContent = "";
      setWriterError(describe(error, "spelling"));
      return;
    }
    renderWriter();
  }

  // The check service's matches, kept only where they fit the text; offsets
  // are UTF-16 code units, as JavaScript strings count.
  function readMatches(reply, text) {
    if (!reply || !Array.isArray(reply.matches)) return [];
    const out = [];
    for (const m of reply.matches) {
      if (!m || !Number.isInteger(m.offset) || !Number.isInteger(m.length)) continue;
      if (m.offset < 0 || m.length <= 0 || m.offset + m.length > text.length) continue;
      const replacements = Array.isArray(m.replacements)
        ? m.replacements.map((r) => r && r.value).filter((v) => typeof v === "string").slice(0, 5)
        : [];
      out.push({ offset: m.offset, length: m.length, message: typeof m.message === "string" ? m.message : "", replacements });
    }
    out.sort((a, b) => a.offset - b.offset);
    return out.filter((m, i) => i === 0 || m.offset >= out[i - 1].offset + out[i - 1].length);
  }

  function renderWriter() {
    const w = state.writer;
    const view = $("checkedText");
    view.replaceChildren();
    let at = 0;
    for (const match of w.matches) {
      if (match.offset > at) view.append(w.text.slice(at, match.offset));
      const span = document.createElement("span");
      span.className = "mistake";
      span.textContent = w.text.slice(match.offset, match.offset + match.length);
      view.append(span);
      at = match.offset + match.length;
    }
    if (at < w.text.length) view.append(w.text.slice(at));
    view.hidden = !w.checked || !w.matches.length;

    const list = $("matches");
    list.replaceChildren();
    w.matches.forEach((match, index) => {
      const item = TralivoShared.matchItem(
        w.text,
        match,
        t,
        (value) => applySuggestion(index, value),
      () => {
        w.matches.splice(index, 1);
        renderWriter();
      },
      );
      list.append(item);
    });
    const count = w.matches.length;
    $("writerSummary").textContent = w.checked
      ? (count === 0 ? t("writer.noMistakes") : count === 1 ? t("writer.mistake") : t("writer.mistakes", { count }))
        + (w.language ? " · " + languageName(w.language) : "")
      : "";
    $("writerCount").textContent = w.text.length ? t("translate.chars", { count: w.text.length }) : "";
    $("writerCopyButton").disabled = !$("writerText").value;
    $("writerReplaceButton").disabled = !$("writerText").value;
  }

  // One click applies a suggestion; later matches move by the change in
  // length, overlapping ones are dropped.
  function applySuggestion(index, value) {
    const w = state.writer;
    const match = w.matches[index];
    if (!match || $("writerText").value !== w.text) return;
    const end = match.offset + match.length;
    w.text = w.text.slice(0, match.offset) + value + w.text.slice(end);
    $("writerText").value = w.text;
    const delta = value.length - match.length;
    w.matches = w.matches
      .filter((m, i) => i !== index && (m.offset >= end || m.offset + m.length <= match.offset))
      .map((m) => (m.offset >= end ? Object.assign({}, m, { offset: m.offset + delta }) : m));
    renderWriter();
    const next = $("matches").querySelector("button");
    if (next) next.focus();
  }

  // A text typed after the check makes its offsets meaningless.
  function writerEdited() {
    const w = state.writer;
    if (w.matches.length || w.checked) {
      w.matches = [];
      w.checked = false;
    }
    w.text = $("writerText").value;
    renderWriter();
  }

  function startWriter(text, lang) {
    $("writerText").value = text;
    fillWriterLanguages(lang);
    show("writer");
    if (text) checkSpelling();
    else renderWriter();
  }

  // --------------------------------------------------------- documents

  let documentRequest = null;
  function setDocumentError(message) {
    $("documentError").hidden = !message;
    $("documentErrorText").textContent = message || "";
  }

  function chosenFile() {
    const input = $("documentFile");
    return input.files && input.files[0] ? input.files[0] : null;
  }

  function documentChosen() {
    const file = chosenFile();
    $("documentName").textContent = file ? file.name : t("documents.none");
    setDocumentError("");
    $("documentStatus").textContent = "";
    $("documentLinkRow").hidden = true;
  }

  function translateDocument() {
    const file = chosenFile();
    setDocumentError("");
    $("documentLinkRow").hidden = true;
    if (!file) {
      setDocumentError(t("documents.pickFirst"));
      return;
    }
    if (file.size === 0) {
      setDocumentError(t("documents.emptyFile"));
      return;
    }
    if (documentRequest) documentRequest.abort();
    const base = translationBase();
    const key = serviceKey(base);
    const form = new FormData();
    form.append("file", file, file.name);
    form.append("source", $("documentSource").value || "auto");
    form.append("target", target("document"));
    if (key) form.append("api_key", key);
    const xhr = new XMLHttpRequest();
    documentRequest = xhr;
    const progress = $("documentProgress");
    progress.hidden = false;
    progress.value = 0;
    $("documentButton").disabled = true;
    $("documentStatus").textContent = t("documents.uploading", { percent: 0 });
    const finish = () => {
      if (documentRequest === xhr) documentRequest = null;
      $("documentButton").disabled = false;
      progress.hidden = true;
    };
    const fail = (error) => {
      finish();
      $("documentStatus").textContent = "";
      setDocumentError(describe(error, "document"));
    };
    xhr.upload.addEventListener("progress", (e) => {
      if (!e.lengthComputable) return;
      const percent = Math.round((e.loaded / e.total) * 100);
      progress.value = percent;
      $("documentStatus").textContent =
        percent < 100 ? t("documents.uploading", { percent }) : t("documents.working");
    });
    xhr.upload.addEventListener("load", () => {
      progress.removeAttribute("value"); // the service is working: no measure
      $("documentStatus").textContent = t("documents.working");
    });
    xhr.addEventListener("error", () => fail(new ServiceError("down")));
    xhr.addEventListener("timeout", () => fail(new ServiceError("timeout")));
    xhr.addEventListener("load", () => {
      let reply = null;
      try {
        reply = JSON.parse(xhr.responseText);
      } catch (e) {
        reply = null;
      }
      if (xhr.status !== 200 || !reply || typeof reply.translatedFileUrl !== "string") {
        const detail = reply && typeof reply.error === "string" ? reply.error : xhr.statusText;
        fail(new ServiceError("http", xhr.status === 200 ? 500 : xhr.status, detail));
        return;
      }
      finish();
      const url = reply.translatedFileUrl;
      if (hosted()) {
        post("downloadDocument", { url: url, token: typeof config().serviceKey === "string" ? config().serviceKey : "" });
        $("documentStatus").textContent = t("documents.done");
      } else {
        $("documentStatus").textContent = t("documents.ready");
        $("documentLink").href = /^https?:\/\//.test(url) ? url : "#";
        $("documentLinkRow").hidden = false;
      }
    });
    xhr.open("POST", base + "/translate_file");
    xhr.timeout = DOCUMENT_TIMEOUT_MS;
    xhr.send(form);
  }

  // ---------------------------------------------------------- settings

  // The shortcut as the agent reads it: names joined by "+", the key as one
  // character of its key table.
  const KEY_BY_CODE = {
    Minus: "-", Equal: "=", BracketLeft: "[", BracketRight: "]", Semicolon: ";", Quote: "\"",
    Backslash: "\\", Comma: ",", Period: ".", Slash: "/", Backquote: "`", Space: "␣", Tab: "⇥",
    Enter: "↩︎", NumpadEnter: "↩︎", Backspace: "⌫", Delete: "⌦", Escape: "⎋", Home: "↖", End: "↘",
    PageUp: "⇞", PageDown: "⇟", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→",
  };
  const MODIFIER_KEYS = ["Control", "Shift", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper"];
  const MODIFIER_SYMBOLS = { ctrl: "⌃", control: "⌃", alt: "⌥", option: "⌥", shift: "⇧", cmd: "⌘", command: "⌘" };
  const MODIFIER_ORDER = ["ctrl", "alt", "shift", "cmd"];
  const DEFAULT_HOTKEY = "cmd+c+double";

  function keyFromEvent(event) {
    const code = event.code || "";
    let m = /^Key([A-Z])$/.exec(code);
    if (m) return m[1].toLowerCase();
    m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
    if (m) return m[1];
    if (KEY_BY_CODE[code]) return KEY_BY_CODE[code];
    if (typeof event.key === "string" && /^[a-z0-9]$/i.test(event.key)) return event.key.toLowerCase();
    return "";
  }

  function hotkeyFromEvent(event) {
    const names = [];
    if (event.ctrlKey) names.push("ctrl");
    if (event.altKey) names.push("alt");
    if (event.shiftKey) names.push("shift");
    if (event.metaKey) names.push("cmd");
    const key = keyFromEvent(event);
    if (!key) return { error: "settings.shortcutBadKey" };
    if (!names.some((n) => n !== "shift")) return { error: "settings.shortcutNeedModifier" };
    return { text: names.concat([key]).join("+") };
  }

  function parseHotkey(text) {
    const parts = String(text || "").split("+").filter((p) => p !== "");
    return {
      double: parts.includes("double"),
      modifiers: parts.filter((p) => p in MODIFIER_SYMBOLS),
      key: parts.filter((p) => p !== "double" && Array.from(p).length <= 2 && !(p in MODIFIER_SYMBOLS)).pop() || "",
    };
  }

  function hotkeySymbols(text) {
    const h = parseHotkey(text);
    if (!h.key) return "";
    const mods = MODIFIER_ORDER.filter((n) => h.modifiers.some((m) => MODIFIER_SYMBOLS[m] === MODIFIER_SYMBOLS[n]));
    return mods.map((n) => MODIFIER_SYMBOLS[n]).join("") + h.key.toUpperCase();
  }

  function currentHotkey() {
    const h = config().hotkey;
    return typeof h === "string" && h ? h : stored("hotkey", DEFAULT_HOTKEY);
  }

  const asFlag = (v) => v === true || v === 1 || v === "1" || v === "true";
  function contexts(value) {
    if (value === "reading") return { reading: true, writing: false };
    if (value === "writing") return { reading: false, writing: true };
    return { reading: true, writing: true };
  }
  function contextValue(reading, writing) {
    return reading && writing ? "reading_and_writing" : reading ? "reading" : writing ? "writing" : "reading_and_writing";
  }

  function quickSettings() {
    let q = config().quickSearchSettings;
    if (typeof q === "string") {
      try {
        q = JSON.parse(q);
      } catch (e) {
        q = null;
      }
    }
    if (!q || typeof q !== "object") q = storedJson("quickSearchSettings", {});
    return {
      isQuickSearchEnabled: asFlag(q.isQuickSearchEnabled),
      quickSearch: typeof q.quickSearch === "string" ? q.quickSearch : "reading_and_writing",
      isDoubleClickEnabled: asFlag(q.isDoubleClickEnabled),
      doubleClick: typeof q.doubleClick === "string" ? q.doubleClick : "reading_and_writing",
      useQSForShortcut: asFlag(q.useQSForShortcut),
    };
  }

  function renderSettings() {
    const languages = window.TralivoInterfaceLanguages || [{ code: "en", name: "English" }];
    const select = $("uiLanguageSelect");
    select.replaceChildren();
    for (const l of languages) {
      const option = document.createElement("option");
      option.value = l.code;
      option.textContent = l.name;
      select.append(option);
    }
    select.value = languages.some((l) => l.code === uiLanguage()) ? uiLanguage() : "en";
    $("themeSelect").value = stored("theme", "");

    const hotkey = currentHotkey();
    const parsed = parseHotkey(hotkey);
    $("shortcutDouble").checked = parsed.double;
    $("shortcutKeys").checked = !parsed.double;
    if (!state.recording) showRecorder(hotkey);
    $("shortcutNote").textContent = "";

    const q = quickSettings();
    const icon = q.isQuickSearchEnabled ? contexts(q.quickSearch) : { reading: false, writing: false };
    const dbl = q.isDoubleClickEnabled ? contexts(q.doubleClick) : { reading: false, writing: false };
    $("iconReading").checked = icon.reading;
    $("iconWriting").checked = icon.writing;
    $("doubleClickReading").checked = dbl.reading;
    $("doubleClickWriting").checked = dbl.writing;
    $("useQSSwitch").checked = q.useQSForShortcut;

    // An address being typed stays as the user left it.
    if (!servicesEdited) {
      $("translationServiceInput").value = translationBase();
      $("detectionServiceInput").value = detectionBase();
    }
    const version = typeof config().version === "string" ? config().version : "";
    $("versionText").textContent = version ? t("settings.version", { version }) : "";
    renderPermissions();
  }

  let servicesEdited = false;
  function enterSettings() {
    servicesEdited = false;
    $("servicesNote").textContent = "";
    renderSettings();
    $("clearConfirm").hidden = true;
    $("settingsStatus").textContent = "";
    post("checkAutoLoading", undefined, { success: "tralivoAutoLoading" });
    post("getQuickSearchExclusions", undefined, { success: "tralivoExclusions" });
    post("getVersion", undefined, { success: "tralivoVersion" });
    askPermissions();
  }

  // Everything the settings screen holds, in the types the host reads.
  function settingsData() {
    const iconReading = $("iconReading").checked;
    const iconWriting = $("iconWriting").checked;
    const dblReading = $("doubleClickReading").checked;
    const dblWriting = $("doubleClickWriting").checked;
    const q = quickSettings();
    return {
      uiLanguage: $("uiLanguageSelect").value || uiLanguage(),
      hotkey: currentHotkey(),
      quickSearch: iconReading || iconWriting ? contextValue(iconReading, iconWriting) : q.quickSearch,
      doubleClick: dblReading || dblWriting ? contextValue(dblReading, dblWriting) : q.doubleClick,
      isQuickSearchEnabled: iconReading || iconWriting ? 1 : 0,
      isDoubleClickEnabled: dblReading || dblWriting ? 1 : 0,
      useQSForShortcut: $("useQSSwitch").checked ? 1 : 0,
    };
  }

  function saveSettings(extra) {
    const data = Object.assign(settingsData(), extra || {});
    const q = {
      isQuickSearchEnabled: data.isQuickSearchEnabled,
      quickSearch: data.quickSearch,
      isDoubleClickEnabled: data.isDoubleClickEnabled,
      doubleClick: data.doubleClick,
      useQSForShortcut: data.useQSForShortcut,
    };
    configuration = Object.assign({}, configuration, { quickSearchSettings: q, hotkey: data.hotkey, language: data.uiLanguage });
    if (extra) Object.assign(configuration, extra);
    store("quickSearchSettings", JSON.stringify(q));
    store("hotkey", data.hotkey);
    store("uiLanguage", data.uiLanguage);
    post("settingsUpdated", data);
    shareStorage();
    $("settingsStatus").textContent = t("settings.saved");
  }

  // The items the popup's page shares with this one (its updateStorage).
  function shareStorage() {
    post("triggerStorageChange", {
      targetLanguage: stored("targetLanguage", defaultTarget()),
      secondLanguage: stored("secondLanguage", ""),
      theme: stored("theme", ""),
      uiLanguage: uiLanguage(),
    });
  }

  function chooseInterfaceLanguage() {
    saveSettings();
    localise();
    renderSettings();
    fillLanguageSelects();
    fillWriterLanguages();
    renderHistory();
    renderWriter();
    updateCount();
    $("settingsStatus").textContent = t("settings.saved");
  }

  function chooseTheme() {
    store("theme", $("themeSelect").value);
    applyTheme();
    shareStorage();
  }

  function startRecording() {
    state.recording = true;
    $("shortcutRecorder").classList.add("recording");
    $("shortcutRecorder").classList.remove("unset");
    $("shortcutRecorder").textContent = t("settings.shortcutRecording");
    $("shortcutNote").textContent = "";
  }

  function stopRecording() {
    state.recording = false;
    $("shortcutRecorder").classList.remove("recording");
    showRecorder(currentHotkey());
  }

  function showRecorder(hotkey) {
    const symbols = parseHotkey(hotkey).double ? "" : hotkeySymbols(hotkey);
    $("shortcutRecorder").textContent = symbols || t("settings.shortcutRecord");
    $("shortcutRecorder").classList.toggle("unset", !symbols);
  }

  function recordKey(event) {
    if (!state.recording) return;
    if (MODIFIER_KEYS.includes(event.key)) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape" && !event.ctrlKey && !event.altKey && !event.metaKey) {
      stopRecording();
      return;
    }
    const result = hotkeyFromEvent(event);
    if (result.error) {
      $("shortcutNote").textContent = t(result.error);
      return;
    }
    configuration = Object.assign({}, configuration, { hotkey: result.text });
    $("shortcutKeys").checked = true;
    stopRecording();
    saveSettings();
  }

  function chooseShortcutKind() {
    if ($("shortcutDouble").checked) {
      configuration = Object.assign({}, configuration, { hotkey: DEFAULT_HOTKEY });
      saveSettings();
      stopRecording();
    } else {
      startRecording();
      $("shortcutRecorder").focus();
    }
  }

  function saveServices() {
    const translation = baseUrl($("translationServiceInput").value, "");
    const detection = baseUrl($("detectionServiceInput").value, "");
    if (!translation || !detection) {
      $("servicesNote").textContent = t("settings.servicesInvalid");
      return;
    }
    servicesEdited = false;
    saveSettings({ translationServiceBaseURL: translation, detectionServiceBaseURL: detection });
    $("servicesNote").textContent = t("settings.saved");
    state.languages = null;
    loadLanguages();
  }

  function renderExclusions(names) {
    const list = $("exclusionList");
    list.replaceChildren();
    for (const name of names) {
      const item = document.createElement("li");
      const label = document.createElement("span");
      label.textContent = name;
      const button = document.createElement("button");
      button.className = "link";
      button.textContent = t("settings.exclusionsRemove");
      button.addEventListener("click", () => {
        post("deleteQuickSearchExclusion", name);
        item.remove();
        $("exclusionsNone").hidden = list.children.length > 0;
        post("getQuickSearchExclusions", undefined, { success: "tralivoExclusions" });
      });
      item.append(label, button);
      list.append(item);
    }
    $("exclusionsNone").hidden = names.length > 0;
  }

  // -------------------------------------------------------- permissions

  function askPermissions() {
    post("getStateAccessibility", undefined, { success: "tralivoAccessibilityState" });
    post("getStateAccessibilityQS");
  }

  function renderPermissions() {
    const say = (v) => t(v === null ? "settings.permissionUnknown" : v ? "settings.permissionGranted" : "settings.permissionMissing");
    $("permissionApp").textContent = say(state.accessApp);
    $("permissionAgent").textContent = say(state.accessAgent);
    $("permissionApp").className = "state " + (state.accessApp === false ? "missing" : "");
    $("permissionAgent").className = "state " + (state.accessAgent === false ? "missing" : "");
    $("permissionAppButton").hidden = state.accessApp !== false;
    $("permissionAgentButton").hidden = state.accessAgent !== false;
  }

  function showAccess(which) {
    state.access = which;
    $("accessTitle").textContent = t(which === "app" ? "access.appTitle" : "access.agentTitle");
    $("accessText").textContent = t(which === "app" ? "access.appText" : "access.agentText");
    $("accessOverlay").hidden = false;
    $("accessOpenButton").focus();
  }

  function hideAccess(which) {
    if (which && state.access !== which) return;
    state.access = "";
    $("accessOverlay").hidden = true;
  }

  // ------------------------------------------------------------ account

  function deviceId() {
    let id = stored("deviceId", "");
    if (!id) {
      id = window.crypto && crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) + Math.random().toString(16).slice(2);
      store("deviceId", id);
    }
    return id;
  }

  function renderAccount() {
    const signedIn = !!stored("refreshToken", "");
    $("signedIn").hidden = !signedIn;
    $("signedOut").hidden = signedIn;
  }

  function signIn(loginType) {
    const location = state.previous === "settings" ? EVENT_LOCATION.settings : EVENT_LOCATION.account;
    post("register", { loginType: loginType, eventLocation: location });
  }

  function signOut() {
    post("logout");
    store("refreshToken", null);
    post("GASAuth", { accessToken: "", refreshToken: "", deviceId: "" });
    renderAccount();
  }

  // -------------------------------------------------------------- theme

  function effectiveTheme() {
    const chosen = stored("theme", "");
    if (chosen === "light" || chosen === "dark") return chosen;
    if (state.themeFromHost) return state.theme;
    return window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  }

  let lastColour = "";
  function applyTheme() {
    const scheme = effectiveTheme();
    document.documentElement.dataset.theme = scheme;
    const colour = BACKGROUND[scheme];
    if (colour !== lastColour) {
      lastColour = colour;
      post("setWindowTitleColor", colour);
    }
  }

  // -------------------------------------------------------- host calls

  const text = (v) => (v === undefined || v === null ? "" : typeof v === "object" ? "" : String(v));
  const isTrue = (v) => v === true || text(v).trim().toLowerCase() === "true";
  const languageCode = (v) => {
    const s = text(v).trim();
    return /^[A-Za-z]{2,3}([-_][A-Za-z0-9]{2,8})*$/.test(s) ? s : "";
  };

  function openTranslation(value, replace, lang, to) {
    cancelRequest();
    show("translate");
    setSourceText(value);
    lastFromTyping = false;
    state.replace = replace && value !== "";
    $("replaceButton").hidden = !state.replace;
    $("writerReplaceButton").hidden = !state.replace;
    state.source = lang && lang !== "auto" ? lang : "auto";
    state.detected = "";
    if (to) {
      const previous = stored("targetLanguage", "");
      if (previous && previous !== to) store("secondLanguage", previous);
      store("targetLanguage", to);
    }
    fillLanguageSelects(!!to);
    state.translation = "";
    setResult("", false);
    setTranslateError("");
    $("sourceText").focus();
    if (value.trim()) translateNow();
  }

  // A text to translate: (text, unused, replace "true"/"false", language).
  window.tralivoTranslate = function (value, unused, replace, lang) {
    openTranslation(text(value), isTrue(replace), languageCode(lang), "");
  };

  // Open a screen with a text: (tab, text, unused, replace, lang, target,
  // isFromIcon, qsRephrase). Tab "1" translate, "2" write, "3" documents,
  // "4" settings, "5" account; a rephrase request opens the writer.
  window.tralivoShowMoreInApp = function (tab, value, unused, replace, lang, to, isFromIcon, qsRephrase) {
    const body = text(value);
    const rephrase = text(qsRephrase).trim();
    const screen = rephrase && rephrase !== "false" ? "2" : text(tab).trim();
    if (screen === "2") {
      state.replace = isTrue(replace) && body !== "";
      $("writerReplaceButton").hidden = !state.replace;
      $("replaceButton").hidden = !state.replace;
      startWriter(body, languageCode(lang));
      return;
    }
    if (screen === "3" || screen === "4" || screen === "5") {
      window.switchMode(screen);
      return;
    }
    openTranslation(body, isTrue(replace), languageCode(lang), languageCode(to));
  };

  window.switchMode = function (n) {
    const screen = { 1: "translate", 2: "writer", 3: "documents", 4: "settings", 5: "account" }[parseInt(text(n), 10)];
    hideAccess();
    show(screen || "translate");
    if (screen === "writer" && !$("writerText").value) $("writerText").focus();
    if (!screen || screen === "translate") $("sourceText").focus();
  };

  window.tralivoActivate = function () {
    if (state.screen === "translate") $("sourceText").focus();
    else if (state.screen === "writer") $("writerText").focus();
  };

  window.tralivoParameters = function () {
    hideAccess();
    show("settings");
  };

  window.openFeedback = function () {
    hideAccess();
    show("feedback");
    $("feedbackStatus").textContent = "";
    if (!$("feedbackSubject").value) $("feedbackSubject").value = t("feedback.defaultSubject");
    $("feedbackMessage").focus();
  };

  // Re-read what the page keeps: the popup changed a shared setting.
  window.notifySettingsUpdated = function () {
    fillLanguageSelects();
    renderHistory();
    applyTheme();
    if (state.screen === "settings") enterSettings();
  };

  // Items of the popup's storage, {name: value}.
  window.getQsStorageItem = function (items) {
    let v = items;
    if (typeof v === "string") {
      try {
        v = JSON.parse(v);
      } catch (e) {
        return;
      }
    }
    if (!v || typeof v !== "object" || Array.isArray(v)) return;
    let changed = false;
    for (const name of ["targetLanguage", "secondLanguage"]) {
      const code = languageCode(v[name]);
      if (code) {
        store(name, code);
        changed = true;
      }
    }
    if (typeof v.theme === "string" && ["", "light", "dark"].includes(v.theme)) {
      store("theme", v.theme);
      applyTheme();
    }
    if (changed) fillLanguageSelects(true);
  };

  // The helper asks the suite to quit: close what is open, post nothing.
  window.tralivoQuit = function () {
    cancelRequest();
    if (documentRequest) documentRequest.abort();
    hideAccess();
    show("translate");
  };

  window.tralivoShowAccessibilityPage = function () {
    state.accessAgent = false;
    renderPermissions();
    showAccess("agent");
  };
  window.tralivoHideAccessibilityPage = function () {
    state.accessApp = true;
    renderPermissions();
    hideAccess("app");
  };
  window.tralivoHideAccessibilityPageQS = function () {
    state.accessAgent = true;
    renderPermissions();
    hideAccess("agent");
  };
  window.stateAccessibilityQS = function (granted) {
    if (granted === undefined || granted === null) return;
    state.accessAgent = isTrue(granted);
    renderPermissions();
    if (!state.accessAgent && !state.access) showAccess("agent");
    else if (state.accessAgent) hideAccess("agent");
  };
  window.tralivoAccessibilityState = function (granted) {
    if (granted === undefined || granted === null) return;
    state.accessApp = isTrue(granted);
    renderPermissions();
    if (!state.accessApp && state.screen !== "settings" && !state.access) showAccess("app");
    else if (state.accessApp) hideAccess("app");
  };

  // The account site sent the user back: keep the refresh token (this page
  // has no account server of its own to trade it for an access token) and
  // report it so the other applications of the suite see the sign-in.
  window.tralivoAuth = function (refreshToken, eventLocation) {
    const token = text(refreshToken).trim();
    if (!token) return;
    store("refreshToken", token);
    post("GASAuth", { accessToken: "", refreshToken: token, deviceId: deviceId() });
    post("bringToFront");
    hideAccess();
    const location = parseInt(text(eventLocation), 10);
    show(location === EVENT_LOCATION.settings ? "settings" : "account");
  };

  window.tralivoTheme = function (scheme) {
    const s = text(scheme).trim().toLowerCase();
    if (s !== "dark" && s !== "light") return;
    state.theme = s;
    state.themeFromHost = true;
    applyTheme();
  };

  // The host's configuration, a JSON object (text or object), merged into
  // what is known; every key may be missing.
  window.tralivoConfigure = function (values) {
    let v = values;
    if (typeof v === "string") {
      try {
        v = JSON.parse(v);
      } catch (e) {
        return;
      }
    }
    if (!v || typeof v !== "object" || Array.isArray(v)) return;
    const before = JSON.stringify([translationBase(), serviceKey(translationBase())]);
    configuration = Object.assign({}, configuration, v);
    if (typeof v.language === "string") store("uiLanguage", uiLanguage());
    localise();
    fillLanguageSelects();
    fillWriterLanguages();
    renderHistory();
    updateCount();
    if (state.writer.text) renderWriter();
    if (state.screen === "settings") renderSettings();
    if (JSON.stringify([translationBase(), serviceKey(translationBase())]) !== before || !state.languages) loadLanguages();
  };

  // Replies to the commands above.
  window.tralivoReplaceDone = function () {
    $(replaceStatusId).textContent = t("translate.replaced");
    // The host has forgotten the application: a second replacement would
    // go nowhere.
    state.replace = false;
    $("replaceButton").hidden = true;
    $("writerReplaceButton").hidden = true;
  };
  window.tralivoPasteText = function (value) {
    const s = text(value);
    if (!s) {
      window.tralivoPasteEmpty();
      return;
    }
    if (pasteInto === "writerText") {
      $("writerText").value = s;
      show("writer");
      checkSpelling();
    } else {
      setSourceText(s);
      translateNow();
    }
  };
  window.tralivoPasteEmpty = function () {
    $(pasteInto === "writerText" ? "writerStatus" : "translateStatus").textContent = t("translate.pasteEmpty");
  };
  window.tralivoAutoLoading = function (on) {
    $("autostartSwitch").checked = isTrue(on);
  };
  window.tralivoExclusions = function (json) {
    let names = [];
    try {
      const parsed = typeof json === "string" ? JSON.parse(json || "[]") : json;
      if (Array.isArray(parsed)) names = parsed.filter((n) => typeof n === "string" && n !== "");
    } catch (e) {
      names = [];
    }
    renderExclusions(names);
  };
  window.tralivoVersion = function (version) {
    const v = text(version);
    if (!v) return;
    configuration = Object.assign({}, configuration, { version: v });
    $("versionText").textContent = t("settings.version", { version: v });
  };

  // For tests and the preview: what the page knows.
  window.TralivoMainPage = {
    state: () => ({
      screen: state.screen,
      replace: state.replace,
      source: state.source,
      detected: state.detected,
      translation: state.translation,
      theme: document.documentElement.dataset.theme,
      access: state.access,
      wide: state.wide,
    }),
    devLog: devLog,
    requestsFinished: () => state.finished,
    hotkeySymbols: hotkeySymbols,
    history: history,
  };

  // -------------------------------------------------------------- start

  function wire() {
    document.querySelectorAll("#tabs [data-screen]").forEach((tab) =>
      tab.addEventListener("click", () => show(tab.dataset.screen)));
    // Left and right move between the tabs.
    $("tabs").addEventListener("keydown", (event) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      const tabs = Array.from(document.querySelectorAll("#tabs [data-screen]"));
      const at = tabs.indexOf(document.activeElement);
      if (at < 0) return;
      event.preventDefault();
      const next = tabs[(at + (event.key === "ArrowRight" ? 1 : tabs.length - 1)) % tabs.length];
      next.focus();
      show(next.dataset.screen);
    });

    $("sourceText").addEventListener("input", () => {
      updateCount();
      translateSoon();
    });
    $("sourceText").addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        translateNow();
      }
    });
    $("translateButton").addEventListener("click", translateNow);
    $("retryButton").addEventListener("click", translateNow);
    $("sourceSelect").addEventListener("change", chooseSource);
    $("targetSelect").addEventListener("change", chooseTarget);
    $("swapButton").addEventListener("click", swap);
    $("widthButton").addEventListener("click", toggleWidth);
    $("clearButton").addEventListener("click", clearText);
    $("pasteButton").addEventListener("click", () => paste("sourceText"));
    $("copyButton").addEventListener("click", () => copy(state.translation, "translateStatus"));
    $("replaceButton").addEventListener("click", () => replaceInApplication(state.translation, "translateStatus"));
    $("clearHistoryButton").addEventListener("click", () => {
      store("history", null);
      renderHistory();
    });

    $("writerText").addEventListener("input", writerEdited);
    $("writerText").addEventListener("keydown", (event) => {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        checkSpelling();
      }
    });
    $("checkButton").addEventListener("click", checkSpelling);
    $("writerRetryButton").addEventListener("click", checkSpelling);
    $("writerLanguage").addEventListener("change", () => {
      if ($("writerText").value.trim()) checkSpelling();
    });
    $("writerPasteButton").addEventListener("click", () => paste("writerText"));
    $("writerClearButton").addEventListener("click", () => {
      cancelRequest();
      $("writerText").value = "";
      setWriterError("");
      writerEdited();
      $("writerText").focus();
    });
    $("writerCopyButton").addEventListener("click", () => copy($("writerText").value, "writerStatus"));
    $("writerReplaceButton").addEventListener("click", () => replaceInApplication($("writerText").value, "writerStatus"));

    $("documentFile").addEventListener("change", documentChosen);
    $("documentButton").addEventListener("click", translateDocument);
    $("documentLink").addEventListener("click", (event) => {
      event.preventDefault();
      const href = $("documentLink").getAttribute("href");
      if (href && href !== "#") window.open(href, "_blank");
    });

    $("settingsBackButton").addEventListener("click", () => show(state.previous));
    $("uiLanguageSelect").addEventListener("change", chooseInterfaceLanguage);
    $("themeSelect").addEventListener("change", chooseTheme);
    $("autostartSwitch").addEventListener("change", () =>
      post($("autostartSwitch").checked ? "turnOnAutoLoading" : "turnOffAutoLoading"));
    $("shortcutDouble").addEventListener("change", chooseShortcutKind);
    $("shortcutKeys").addEventListener("change", chooseShortcutKind);
    $("shortcutRecorder").addEventListener("click", () => (state.recording ? stopRecording() : startRecording()));
    $("shortcutRecorder").addEventListener("keydown", recordKey);
    $("shortcutRecorder").addEventListener("blur", () => state.recording && stopRecording());
    for (const id of ["iconReading", "iconWriting", "doubleClickReading", "doubleClickWriting", "useQSSwitch"])
      $(id).addEventListener("change", () => saveSettings());
    $("servicesSaveButton").addEventListener("click", saveServices);
    for (const id of ["translationServiceInput", "detectionServiceInput"]) {
      $(id).addEventListener("input", () => (servicesEdited = true));
      $(id).addEventListener("keydown", (event) => event.key === "Enter" && saveServices());
    }
    $("permissionAppButton").addEventListener("click", () => showAccess("app"));
    $("permissionAgentButton").addEventListener("click", () => showAccess("agent"));
    $("feedbackButton").addEventListener("click", window.openFeedback);
    $("helpButton").addEventListener("click", () => post("openUrl", HELP_URL));
    $("clearDataButton").addEventListener("click", () => {
      $("clearConfirm").hidden = false;
      $("clearNoButton").focus();
    });
    $("clearNoButton").addEventListener("click", () => ($("clearConfirm").hidden = true));
    $("clearYesButton").addEventListener("click", () => {
      try {
        window.localStorage.clear();
      } catch (e) {
        /* nothing stored */
      }
      post("clearAllData");
    });

    document.querySelectorAll("[data-login]").forEach((button) =>
      button.addEventListener("click", () => signIn(parseInt(button.dataset.login, 10) || 0)));
    $("signOutButton").addEventListener("click", signOut);

    $("feedbackBackButton").addEventListener("click", () => show(state.previous));
    $("feedbackSendButton").addEventListener("click", () => {
      const message = $("feedbackMessage").value;
      if (!message.trim()) {
        $("feedbackMessage").focus();
        return;
      }
      post("sendMail", {
        address: FEEDBACK_ADDRESS,
        subject: $("feedbackSubject").value || t("feedback.defaultSubject"),
        message: message,
      });
      $("feedbackStatus").textContent = t("feedback.sent");
    });

    $("accessOpenButton").addEventListener("click", () => {
      post(state.access === "app" ? "goToSystemPreferences" : "goToSystemPreferencesQS");
    });
    $("accessLaterButton").addEventListener("click", () => hideAccess());

    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || state.recording) return;
      if (state.access) {
        event.preventDefault();
        hideAccess();
      } else if (!$("clearConfirm").hidden) {
        $("clearConfirm").hidden = true;
      } else if (state.screen === "settings" || state.screen === "feedback") {
        event.preventDefault();
        show(state.previous);
      } else if (state.controller) {
        cancelRequest();
        setResult(state.translation, false);
      }
    });
    // Keep the focus inside a permission page while it shows.
    $("accessOverlay").addEventListener("keydown", (event) => {
      if (event.key !== "Tab") return;
      const buttons = [$("accessLaterButton"), $("accessOpenButton")];
      const at = buttons.indexOf(document.activeElement);
      event.preventDefault();
      buttons[(at + (event.shiftKey ? buttons.length - 1 : 1)) % buttons.length].focus();
    });
    if (window.matchMedia) {
      const media = window.matchMedia("(prefers-color-scheme: dark)");
      if (media.addEventListener) media.addEventListener("change", applyTheme);
    }
  }

  function start() {
    const early = window.tralivoConfig;
    if (early && typeof early === "object") configuration = Object.assign({}, early);
    if (typeof configuration.language !== "string") {
      const kept = stored("uiLanguage", "");
      if (kept) configuration.language = kept;
    }
    localise();
    wire();
    fillLanguageSelects();
    fillWriterLanguages("auto");
    renderHistory();
    renderWriter();
    updateCount();
    setResult("", false);
    show("translate");
    applyTheme();
    loadLanguages();
    if (hosted()) {
      post("getTheme", undefined, { success: "tralivoTheme" });
      post("getVersion", undefined, { success: "tralivoVersion" });
      post("getStateAccessibilityQS");
      wordOfTheWeek();
    } else {
      document.body.classList.add("dev");
      $("devBanner").hidden = false;
    }
    $("sourceText").focus();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
