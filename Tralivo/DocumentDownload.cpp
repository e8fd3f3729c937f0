/*
 * Reads the file name a download response proposes and saves the download under that name in a
 * given folder. downloadDocument percent-encodes and checks the address, sends the request, and
 * hands the response to a completion. The completion asks suggestedFileName for a name.
 * suggestedFileName splits the Content-Disposition header with parameters and prefers a decodable
 * UTF-8 "filename*" over "filename". Only a single plain name is accepted before the body is
 * written to disk.
 */
#include "Tralivo/DocumentDownload.h"

#include <cctype>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/Ascii.h"
#include "base/Log.h"
#include "base/PercentEncoding.h"
#include "common/settings/PageAddress.h"
#include "common/text/PageMessage.h"

namespace tralivo {

namespace {

// Only spaces and tabs are trimmed.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Any malformed escape rejects the whole text. For example, "a%2" and "a%zz" give nullopt, while
// "a%20b" gives "a b".
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// The parameters of a header value, split at semicolons outside quotes;
// quoted values lose their quotes and backslash escapes.
std::vector<std::pair<std::string, std::string>> parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> result;
    std::size_t i = 0;
    while (i < value.size()) {
        // The name runs to "=" or ";". A bare token such as "attachment" becomes a parameter with
        // an empty value.
        std::size_t end = i;
        while (end < value.size() && value[end] != ';' && value[end] != '=') ++end;
        std::string name = asciiLowercase(trimmed(value.substr(i, end - i)));
        std::string parameterValue;
        if (end < value.size() && value[end] == '=') {
            std::size_t j = end + 1;
            while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
            if (j < value.size() && value[j] == '"') {
                ++j;
                while (j < value.size() && value[j] != '"') {
                    // A backslash takes the next character literally, so a quoted a\"b yields a"b.
                    // An unclosed quote takes the rest of the header.
                    if (value[j] == '\\' && j + 1 < value.size()) ++j;
                    parameterValue.push_back(value[j]);
                    ++j;
                }
                while (j < value.size() && value[j] != ';') ++j;
            } else {
                std::size_t start = j;
                while (j < value.size() && value[j] != ';') ++j;
                parameterValue = std::string(trimmed(value.substr(start, j - start)));
            }
            // Anything between a closing quote and the next ";" has been skipped and is not part
            // of the value.
            end = j;
        }
        result.emplace_back(std::move(name), std::move(parameterValue));
        // Steps over the ";" so the next name starts after it. For example, attachment;
        // filename="r.pdf" gives ("attachment", "") and ("filename", "r.pdf").
        i = end < value.size() ? end + 1 : end;
    }
    return result;
}

bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string> suggestedFileName(const HttpResponse& response) {
    auto disposition = response.header("Content-Disposition");
    if (!disposition) return std::nullopt;
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    for (const auto& [name, value] : parameters(*disposition)) {
        // The first "filename*" with a readable charset wins. If its escapes fail to decode,
        // extended stays empty, and a later "filename*" is still tried.
        if (name == "filename*" && !extended) {
            // charset'language'percent-encoded; only UTF-8 (and its ASCII subset) is read.
            auto first = value.find('\'');
            auto second = first == std::string::npos ? std::string::npos : value.find('\'', first + 1);
            // Without two quotes there is no charset'language' prefix, so the parameter is
            // skipped. For example, "utf-8''a%20b.txt" gives charset "utf-8", an empty language,
            // and the name "a b.txt".
            if (second == std::string::npos) continue;
            std::string charset = asciiLowercase(value.substr(0, first));
            if (charset != "utf-8" && charset != "us-ascii") continue;
            extended = percentDecoded(std::string_view(value).substr(second + 1));
        } else if (name == "filename" && !plain) {
            plain = value;
        }
    }
    // A decoded extended name is chosen over the plain one whenever both exist. The check below
    // applies only to the chosen name, so a refused "filename*" does not fall back to "filename".
    std::optional<std::string> chosen = extended ? extended : plain;
    if (!chosen || !isPlainFileName(*chosen)) return std::nullopt;
    return chosen;
}

bool downloadDocument(HttpClient& http, const std::optional<std::filesystem::path>& folder, const std::string& url,
                      const std::string& token) {
    // The address is encoded before parsing, so characters of url outside kQueryCharacters become
    // escapes in both the check and the request.
    std::string address = percentEncoded(url, kQueryCharacters);
    auto parsed = PageAddress::parse(address);
    if (!parsed || parsed->scheme.empty()) {
        Log::write("downloadDocument: not an address: " + url);
        return false;
    }
    if (!folder) {
        Log::write("downloadDocument: no Downloads folder");
        return false;
    }
    HttpRequest request;
    request.url = address;
    // The token is sent exactly as given, with no scheme word added.
    request.headers.emplace_back("Authorization", token);
    request.timeout = Duration(60);
    // The completion keeps its own copy of the folder path, so the optional passed in need not
    // outlive the request.
    http.send(std::move(request), [folder = *folder](Result<HttpResponse> result) {
        // A failed request is dropped without a log line.
        if (!result) return;
        const HttpResponse& response = *result;
        if (response.statusCode != 200) {
            Log::write("statusCode != 200 " + std::to_string(response.statusCode));
            return;
        }
        auto name = suggestedFileName(response);
        if (!name) {
            Log::write("downloadDocument: the response suggests no usable file name");
            return;
        }
        std::filesystem::path target = folder / *name;
        std::error_code error;
        // symlink_status tests the entry itself, so an existing link, even a dangling one, is
        // removed rather than written through.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
            if (!std::filesystem::remove(target, error))
                Log::write("error remove file " + target.string() + " : " + error.message());
        }
        // trunc empties any file that remained after a failed removal.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        out.close();
        // The stream is checked after close, so a failure while flushing is reported as well.
        if (!out) Log::write("error writing file " + target.string() + " : the file could not be written");
    });
    // true means only that the request was sent, not that the file was saved.
    return true;
}

}  // namespace tralivo
