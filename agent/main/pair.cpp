/*
 * Builds the pairing page for a request. The origin from query value "o" must pass originOK, or
 * the reply is a bare 400. Query value "l" picks one of four text sets, falling back to the first
 * when it matches none. The page shows the origin and the localized texts HTML-escaped, and embeds
 * the origin and agent key as script literals. Its script posts the key and version to
 * window.opener, addressed to that origin, only after a click judged to come from a person.
 */
#include "agent/main/pair.hpp"

#include <array>

#include "agent/main/json_out.hpp"
#include "agent/main/origin.hpp"
#include "agent/main/target.hpp"
#include "agent/main/version.hpp"

namespace qv {

namespace {

// The six texts of a language (UTF-8), in the order: title, question, allow
// button, cancel button, warning, done text.
struct PairTexts {
  const char* lang;
  std::array<const char*, 6> text;
};

// The first entry is the fallback for an unknown or missing language.
const PairTexts kTexts[] = {
    {"en",
     {
      "Quorvane printing",
      "Allow this Quorvane address to print on the printers of this computer?",
      "Allow",
      "Cancel",
      "Only allow the address of your own Quorvane shop.",
      "Done. You can close this window."}},
    {"ar",
     {
      "طباعة قورفين",
      "السماح لعنوان قورفين هذا بالطباعة على طابعات هذا الكمبيوتر؟",
      "سماح",
      "إلغاء",
      "اسمح فقط بعنوان متجر قورفين الخاص بك.",
      "تم. يمكنك إغلاق هذه النافذة."}},
    {"bn",
     {
      "Quorvane প্রিন্টিং",
      "এই Quorvane ঠিকানাকে এই কম্পিউটারের প্রিন্টারে প্রিন্ট করার অনুমতি দেবেন?",
      "অনুমতি দিন",
      "বাতিল",
      "শুধু আপনার নিজের Quorvane দোকানের ঠিকানাকে অনুমতি দিন।",
      "হয়ে গেছে। এই উইন্ডোটি বন্ধ করতে পারেন।"}},
    {"ur",
     {
      "Quorvane پرنٹنگ",
      "کیا اس Quorvane پتے کو اس کمپیوٹر کے پرنٹرز پر پرنٹ کرنے کی اجازت دیں؟",
      "اجازت دیں",
      "منسوخ",
      "صرف اپنی Quorvane دکان کے پتے کو اجازت دیں۔",
      "ہو گیا۔ آپ یہ ونڈو بند کر سکتے ہیں۔"}}};

// Escapes the five characters that matter in element text and quoted attributes: "a<b" becomes
// "a&lt;b".
std::string html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// Turns a value into a JSON string literal so it can stand as a script expression.
std::string literal(std::string_view s) {
  std::string out;
  jsonString(out, s);
  return out;
}

}  // namespace

void pairPage(std::string_view agentKey, Response& res, const Request& req) {
  std::string o = queryValue(req.query, "o");
  if (!originOK(o)) {
    res.status = 400;
    return;
  }
  std::string l = queryValue(req.query, "l");
  const PairTexts* texts = &kTexts[0];
  for (const auto& t : kTexts)
    if (l == t.lang) texts = &t;
  std::string lang = texts->lang;
  // Arabic and Urdu pages lay out right to left; the .o box keeps the origin left to right and
  // isolated from the surrounding text.
  const char* dir = lang == "ar" || lang == "ur" ? "rtl" : "ltr";
  // Roles index PairTexts::text: 0 title, 1 question, 2 allow, 3 cancel, 4 warning, 5 done.
  auto text = [&](int role) { return html(texts->text[role]); };

  res.set("Content-Type", "text/html; charset=utf-8");
  // Framing is forbidden twice, by X-Frame-Options and by frame-ancestors, so the page cannot be
  // shown inside another site. The policy allows only inline style and script.
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; frame-ancestors 'none'");
  res.status = 200;

  std::string page;
  page.reserve(4096);
  page += "<!doctype html>\n<html lang=\"" + lang + "\" dir=\"" + dir + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>" + text(0) + "</title>\n";
  page +=
      "<style>\n"
      "body{margin:0;font:15px system-ui,\"Segoe UI\",Tahoma,sans-serif;background:#f3f6f4;color:#17251f}\n"
      ".c{max-width:430px;margin:28px auto;background:#fff;border-radius:14px;padding:22px;"
      "box-shadow:0 6px 24px #0002}\n"
      "h1{font-size:18px;margin:0 0 10px}\n"
      ".o{font:600 15px ui-monospace,Consolas,monospace;background:#eef4f1;border-radius:8px;padding:9px 11px;"
      "margin:12px 0;direction:ltr;text-align:left;unicode-bidi:isolate;word-break:break-all}\n"
      ".w{color:#8a4b00;font-size:13px}\n"
      ".b{display:flex;gap:10px;margin-top:16px}\n"
      "button{border-radius:9px;padding:10px 18px;border:1px solid #c9d6cf;background:#fff;cursor:pointer;"
      "font:inherit}\n"
      "button.p{background:#0f6b4e;color:#fff;border-color:#0f6b4e}\n"
      "</style>\n</head>\n<body>\n<div class=\"c\">\n";
  page += "<h1>\xF0\x9F\x96\xA8 " + text(0) + "</h1>\n";
  page += "<div>" + text(1) + "</div>\n";
  page += "<div class=\"o\">" + html(o) + "</div>\n";
  page += "<div class=\"w\">" + text(4) + "</div>\n";
  page += "<div class=\"b\"><button id=\"a\" class=\"p\">" + text(2) + "</button><button id=\"x\">" + text(3) +
          "</button></div>\n";
  page += "<div id=\"d\" hidden>" + text(5) + "</div>\n</div>\n";
  // O is the target origin for postMessage, and K is the agent key the page hands over.
  page += "<script>\nconst O = " + literal(o) + ", K = " + literal(agentKey) + ";\n";
  // In the allow handler, an e.detail of 0 marks a click with no pointer press, such as a
  // keyboard's, and such a click needs focus reached by Tab. Any other click needs the pointer
  // seen moving. The capture-phase keydown and pointerdown listeners record whether the latest
  // input was Tab before the button gains focus.
  page +=
      "document.getElementById(\"x\").addEventListener(\"click\", function () { window.close(); });\n"
      // A click counts only once a person could have read the page: 500 ms
      // after it became visible and focused, and then either the pointer
      // moved in it, or the keyboard brought focus to the button. A click
      // that lands on a window just opened under the pointer does nothing.
      "let shown = -1, at = null, moved = false, tabbed = false, tab = false;\n"
      "function look() {\n"
      "  if (document.visibilityState === \"visible\" && document.hasFocus()) {\n"
      "    if (shown < 0) { shown = performance.now(); at = null; moved = false; }\n"
      "  } else { shown = -1; at = null; moved = false; tabbed = false; }\n"
      "}\n"
      "look();\n"
      "addEventListener(\"focus\", look);\n"
      "addEventListener(\"blur\", look);\n"
      "document.addEventListener(\"visibilitychange\", look);\n"
      // A move event alone may come from the window appearing under a still
      // pointer: the pointer must be seen at two places.
      "document.addEventListener(\"pointermove\", function (e) {\n"
      "  look();\n"
      "  if (!e.isTrusted || shown < 0) return;\n"
      "  if (at === null) at = [e.screenX, e.screenY];\n"
      "  else if (e.screenX !== at[0] || e.screenY !== at[1]) moved = true;\n"
      "});\n"
      "document.addEventListener(\"keydown\", function (e) { tab = e.isTrusted && e.key === \"Tab\"; }, true);\n"
      "document.addEventListener(\"pointerdown\", function () { tab = false; }, true);\n"
      "document.getElementById(\"a\").addEventListener(\"focus\", function () { tabbed = tab; });\n"
      "document.getElementById(\"a\").addEventListener(\"blur\", function () { tabbed = false; });\n"
      "document.getElementById(\"a\").addEventListener(\"click\", function (e) {\n"
      "  if (!e.isTrusted) return;\n"
      "  look();\n"
      "  if (shown < 0 || performance.now() - shown < 500) return;\n"
      "  if (e.detail === 0 ? !tabbed : !moved) return;\n"
      "  try { window.opener.postMessage({qvAgentKey: K, ver: ";
  page += std::string("\"") + kVersion + "\"";
  // postMessage with O as target origin delivers only to an opener at that origin, and the try
  // block absorbs a missing or closed opener. After posting, the buttons hide, the done text shows
  // and the window closes after 900 ms.
  page +=
      "}, O); } catch (err) {}\n"
      "  document.querySelector(\".b\").style.display = \"none\";\n"
      "  document.getElementById(\"d\").hidden = false;\n"
      "  setTimeout(function () { window.close(); }, 900);\n"
      "});\n</script>\n</body>\n</html>\n";
  res.write(page);
}

}  // namespace qv
