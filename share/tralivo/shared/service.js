// What the main window's page and the popup's page have in common: the check
// for the host's message handler, the client of the translation service, the
// names of languages, the languages the spelling check knows and its list of
// mistakes. Loaded before each page's own script; the page passes in its own
// state and settings.
"use strict";

window.TralivoShared = (function () {
  const hosted = () =>
    !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tralivoContext);

  // A service address: http(s), a host, an optional port, nothing else. Any
  // other value gives the fallback.
  function serviceAddress(value, fallback) {
    if (typeof value !== "string") return fallback;
    const trimmed = value.replace(/\/+$/, "");
    if (!/^https?:\/\/(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:\d{1,5})?$/.test(trimmed)) return fallback;
    return trimmed;
  }

  // The suite's key goes to the suite's own service on this machine only,
  // never to a server somewhere else that the user configured.
  function isLoopback(url) {
    const match = /^https?:\/\/(\[[^\]]*\]|[^/:]+)/.exec(url);
    if (!match) return false;
    const host = match[1].toLowerCase();
    return host === "127.0.0.1" || host === "localhost" || host === "[::1]";
  }

  function keyFor(key, url) {
    return typeof key === "string" && key !== "" && isLoopback(url) ? key : "";
  }

  function readStored(name, fallback) {
    try {
      const value = window.localStorage.getItem(name);
      return value === null ? fallback : value;
    } catch (e) {
      return fallback;
    }
  }

  class ServiceError extends Error {
    constructor(kind, status, detail) {
      super(detail || kind);
      this.kind = kind; // "down", "timeout", "http", "stale"
      this.status = status || 0;
      this.detail = detail || "";
    }
  }

  // A page's requests share one counter in its state ({request, finished,
  // controller}): a newer request or a cancel makes the older ones "stale".
  function cancel(state) {
    state.request += 1;
    if (state.controller) state.controller.abort();
    state.controller = null;
  }

  // One request to a service. Form-encoded POSTs need no preflight; the key
  // (options.key, sent to loopback services only) travels as LibreTranslate's
  // api_key field, or as a header on a GET.
  async function request(state, base, path, fields, options) {
    const generation = state.request;
    const controller = new AbortController();
    state.controller = controller;
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, options.timeoutMs);
    const key = keyFor(options.key, base);
    const init = { method: options.method || (fields ? "POST" : "GET"), signal: controller.signal, cache: "no-store" };
    if (fields) {
      const body = new URLSearchParams();
      for (const [name, value] of Object.entries(fields)) body.append(name, value);
      if (key) body.append("api_key", key);
      init.body = body;
    } else if (key) {
      init.headers = { "X-Tralivo-Key": key };
    }
    let response;
    let reply;
    try {
      response = await fetch(base + path, init);
      const text = await response.text();
      try {
        reply = JSON.parse(text);
      } catch (e) {
        reply = null;
      }
    } catch (e) {
      if (generation !== state.request) throw new ServiceError("stale");
      throw new ServiceError(timedOut ? "timeout" : "down");
    } finally {
      clearTimeout(timer);
      if (state.controller === controller) state.controller = null;
      state.finished += 1;
    }
    if (generation !== state.request) throw new ServiceError("stale");
    if (!response.ok || reply === null) {
      const detail = reply && typeof reply.error === "string" ? reply.error : response.statusText || "";
      throw new ServiceError("http", response.status, detail);
    }
    return reply;
  }

  // A language's name in the interface language, capitalised; else the name
  // the service gave (known), else the code.
  function languageName(code, uiLanguage, known) {
    try {
      const names = new Intl.DisplayNames([uiLanguage], { type: "language" });
      const name = names.of(code);
      if (name && name !== code) return name.charAt(0).toUpperCase() + name.slice(1);
    } catch (e) {
      /* not a code Intl knows */
    }
    return known || code;
  }

  // The language to translate into when the user chose none: the interface
  // language, else the browser's, else English.
  function defaultTarget(configured) {
    for (const candidate of [configured, navigator.language]) {
      const match = /^([a-z]{2,3})(?:$|[-_])/i.exec(typeof candidate === "string" ? candidate : "");
      if (match && !/^(c|posix)$/i.test(match[1])) return match[1].toLowerCase();
    }
    return "en";
  }

  // The languages the spelling check knows, and the code it wants for each.
  const WRITER_LANGUAGES = Object.freeze([
    { code: "en", check: "en-US" },
    { code: "fr", check: "fr" },
    { code: "es", check: "es" },
    { code: "it", check: "it" },
  ]);

  function writerLanguage(code) {
    const base = (code || "").slice(0, 2).toLowerCase();
    return WRITER_LANGUAGES.find((l) => l.code === base) || null;
  }

  // Copy through the clipboard API where the page may use it, else the
  // editing command on a hidden field. True when either worked.
  async function copyText(text) {
    let done = false;
    try {
      if (navigator.clipboard && navigator.clipboard.writeText) {
        await navigator.clipboard.writeText(text);
        done = true;
      }
    } catch (e) {
      done = false;
    }
    if (!done) {
      const area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.append(area);
      area.select();
      try {
        done = document.execCommand("copy");
      } catch (e) {
        done = false;
      }
      area.remove();
    }
    return done;
  }

  // One mistake of the spelling check as a list item: the word, the
  // service's message, a button for each suggestion and one to ignore it.
  // Texts come from the page's t(); every text reaches the screen as text.
  function matchItem(text, match, t, apply, ignore) {
    const item = document.createElement("li");
    const word = document.createElement("span");
    word.className = "word";
    word.textContent = text.slice(match.offset, match.offset + match.length);
    const message = document.createElement("div");
    message.className = "message";
    message.textContent = match.message;
    const suggestions = document.createElement("div");
    suggestions.className = "suggestions";
    for (const value of match.replacements) {
      const button = document.createElement("button");
      button.className = "suggestion";
      button.textContent = value;
      button.title = t("writer.applyTitle", { word: word.textContent, suggestion: value });
      button.addEventListener("click", () => apply(value));
      suggestions.append(button);
    }
    if (!match.replacements.length) {
      const none = document.createElement("span");
      none.className = "message";
      none.textContent = t("writer.noSuggestion");
      suggestions.append(none);
    }
    const ignoreButton = document.createElement("button");
    ignoreButton.className = "link";
    ignoreButton.textContent = t("writer.ignore");
    ignoreButton.addEventListener("click", ignore);
    suggestions.append(ignoreButton);
    item.append(word, message, suggestions);
    return item;
  }

  return Object.freeze({
    hosted,
    serviceAddress,
    isLoopback,
    keyFor,
    readStored,
    ServiceError,
    cancel,
    request,
    languageName,
    defaultTarget,
    WRITER_LANGUAGES,
    writerLanguage,
    copyText,
    matchItem,
  });
})();
