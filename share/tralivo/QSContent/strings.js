// Every text the popup shows, in one table per interface language. English is
// complete; another language may leave keys out (they fall back to English).
// {name} marks a value filled in at run time.
"use strict";

window.TralivoStrings = {
  en: {
    "app.name": "Tralivo",
    "dev.banner": "Preview outside Tralivo: commands are shown here instead of being sent.",

    "translate.heading": "Translation",
    "translate.from": "From",
    "translate.to": "To",
    "translate.detected": "{language} (detected)",
    "translate.auto": "Detect language",
    "translate.swap": "Swap languages",
    "translate.copy": "Copy",
    "translate.copied": "Copied",
    "translate.replace": "Replace",
    "translate.replaceTitle": "Put the translation in place of the selected text",
    "translate.replaced": "The translation has replaced the selected text.",
    "translate.replaceFailed": "The text could not be put back. The translation is on the clipboard: paste it with Ctrl+V.",
    "translate.openApp": "Open in Tralivo",
    "translate.working": "Translating…",
    "translate.original": "Selected text",
    "translate.result": "Translation",
    "translate.sentence": "In the sentence",
    "translate.page": "On the page",
    "translate.pivot": "Translated through {languages}",
    "translate.empty": "Select some text and click the Tralivo icon to translate it.",
    "translate.retry": "Try again",

    "writer.heading": "Spelling",
    "writer.language": "Language",
    "writer.working": "Checking the spelling…",
    "writer.noMistakes": "No spelling mistakes found.",
    "writer.mistakes": "{count} possible mistakes",
    "writer.mistake": "1 possible mistake",
    "writer.noSuggestion": "No suggestion",
    "writer.ignore": "Ignore",
    "writer.replace": "Replace",
    "writer.replaceTitle": "Put the corrected text in place of the selected text",
    "writer.applyTitle": "Replace “{word}” with “{suggestion}”",
    "writer.unsupported": "Spelling can be checked in English, French, Spanish and Italian. Choose one of them above.",

    "notNow.button": "Not now",
    "notNow.title": "Turn quick search off in {place}",
    "notNow.thirtyMinutes": "For 30 minutes",
    "notNow.oneHour": "For an hour",
    "notNow.oneDay": "For a day",
    "notNow.forever": "Until I turn it back on",
    "notNow.enable": "Turn it back on",
    "notNow.here": "this application",

    "links.settings": "Settings",
    "links.quickSettings": "Quick search settings",
    "links.feedback": "Feedback",
    "links.quit": "Quit Tralivo",
    "links.close": "Close",

    "settings.heading": "Quick search",
    "settings.for": "Selections in {place}",
    "settings.icon": "Show the Tralivo icon beside selected text",
    "settings.doubleClick": "Translate a double-clicked word at once",
    "settings.where": "Where",
    "settings.reading": "Text I read",
    "settings.writing": "Text I write",
    "settings.both": "Text I read and write",
    "settings.pause": "Pause quick search in {place}",
    "settings.saved": "Saved.",
    "settings.back": "Back",
    "settings.all": "All settings",

    "error.serviceDown": "The translation service is not answering. Tralivo starts it for you; if this lasts, restart Tralivo or check the service address in Settings.",
    "error.spellDown": "The spelling service is not answering. Restart Tralivo, or check the spelling service address in Settings.",
    "error.noPair": "Tralivo cannot translate from {source} into {target} yet. Choose another language.",
    "error.timeout": "The service took too long to answer. Try again, or select a shorter text.",
    "error.busy": "The service is busy with other translations. Try again in a moment.",
    "error.refused": "The service refused the request. Restart Tralivo so that this window gets its access key again.",
    "error.tooLong": "The text is too long for quick search. Open it in Tralivo instead.",
    "error.other": "Something went wrong: {detail}",
    "error.noLanguage": "The language of this text could not be recognised. Choose it above.",

    "language.unknown": "Unknown language"
  }
};
