#include "config/url/url.h"

#include "base/utf8.h"
#include "config/url/percent_encoding.h"
#include "config/url/url_host.h"

namespace quelm {

namespace {

constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// The path is kept serialised ("/a/b"); segments never hold "/", so the
// last one starts at the last "/".
struct PathBuilder {
    std::string& path;
    bool file_scheme;
    bool empty() const { return path.empty(); }
    void append(std::string_view segment) {
        path += '/';
        path += segment;
    }
    void shorten() {
        if (file_scheme && path.size() == 3 && is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
            return;
        auto slash = path.rfind('/');
        if (slash != std::string::npos) path.erase(slash);
    }
};

enum class State {
    SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority, Authority,
    Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

// Runs the path state over `input` from `p` until "?" / "#" / the end (or
// only the end with `stop_at_query` false); returns where it stopped.
// `buffer` holds what an earlier state left for the first segment.
std::size_t run_path(std::string_view input, std::size_t p, bool special, bool file_scheme, std::string& path,
                     bool stop_at_query, std::string buffer = {}) {
    PathBuilder builder{path, file_scheme};
    for (;;) {
        // The segment runs to the next separator; its bytes are encoded at once.
        std::size_t end = p;
        while (end < input.size()) {
            char c = input[end];
            if (c == '/' || (special && c == '\\') || (stop_at_query && (c == '?' || c == '#'))) break;
            ++end;
        }
        append_percent_encoded(buffer, input.substr(std::min(p, input.size()), end - std::min(p, input.size())),
                               PercentEncodeSet::Path);
        p = end;
        int c = p < input.size() ? static_cast<unsigned char>(input[p]) : eof;
        bool separator = c == '/' || (special && c == '\\');
        if (is_double_dot(buffer)) {
            builder.shorten();
            if (!separator) builder.append("");
        } else if (is_single_dot(buffer) && !separator) {
            builder.append("");
        } else if (!is_single_dot(buffer)) {
            if (file_scheme && builder.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            builder.append(buffer);
        }
        buffer.clear();
        if (!separator) return p;
        ++p;
    }
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ftp") return 21;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

std::optional<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and so does every tab
    // and newline anywhere.
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string_view trimmed = raw.substr(begin, end - begin);
    std::string cleaned;
    bool plain = true;  // no tab or newline, and ASCII
    for (char c : trimmed)
        if (c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80) plain = false;
    if (!plain) {
        for (char c : trimmed)
            if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
        cleaned = utf8_lossy(cleaned);
        trimmed = cleaned;
    }
    const std::string_view input = trimmed;

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : eof; };
    // On a slash the state moves on to `next`; any other character is
    // read again as the path's first.
    // A '?' starts the query and a '#' the fragment; true when c was one.
    auto starts_query_or_fragment = [&](int c) {
        if (c == '?') {
            url.query = "";
            state = State::Query;
        } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
        } else {
            return false;
        }
        return true;
    };
    auto after_slash_or_path = [&](bool slash, State next) {
        if (slash) {
            state = next;
        } else {
            state = State::Path;
            --p;
        }
    };

    for (;; ++p) {
        int c = at(p);
        switch (state) {
        case State::SchemeStart:
            if (!is_alpha(c)) return std::nullopt;  // no base URL to resolve against
            buffer += to_lower(c);
            state = State::Scheme;
            break;
        case State::Scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += to_lower(c);
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                special = is_special_scheme(url.scheme);
                if (url.scheme == "file") {
                    state = State::File;
                } else if (special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (at(p + 1) == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url.opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                return std::nullopt;
            }
            break;
        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && at(p + 1) == '/') ++p;
            else --p;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;
        case State::PathOrAuthority:
            after_slash_or_path(c == '/', State::Authority);
            break;
        case State::Authority:
            if (c == '@') {
                if (at_sign_seen) {
                    std::string prefixed = "%40";
                    prefixed += buffer;
                    buffer.swap(prefixed);
                }
                at_sign_seen = true;
                for (char ch : buffer) {
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_percent_encoded_byte(password_token_seen ? url.password : url.username, ch,
                                                PercentEncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return std::nullopt;
                p -= buffer.size() + 1;
                buffer.clear();
                state = State::Host;
            } else {
                // Take the run up to the next character that means something here.
                std::size_t end = p;
                while (end < input.size()) {
                    char ch = input[end];
                    if (ch == '@' || ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\')) break;
                    ++end;
                }
                buffer.append(input.substr(p, end - p));
                p = end - 1;
            }
            break;
        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return std::nullopt;
                auto host = parse_host(buffer, !special);
                if (!host) return std::nullopt;
                url.host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) return std::nullopt;
                auto host = parse_host(buffer, !special);
                if (!host) return std::nullopt;
                url.host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                std::size_t end = p + 1;
                while (end < input.size()) {
                    char ch = input[end];
                    if (ch == ':' || ch == '/' || ch == '?' || ch == '#' || ch == '[' || ch == ']' ||
                        (special && ch == '\\'))
                        break;
                    ++end;
                }
                buffer.append(input.substr(p, end - p));
                p = end - 1;
            }
            break;
        case State::Port:
            if (is_digit(c)) {
                // Only the value matters: leading zeros and overlong inputs
                // are kept from overflowing.
                if (!(buffer == "0" && c == '0')) {
                    if (buffer == "0") buffer.clear();
                    buffer += static_cast<char>(c);
                }
                if (buffer.size() > 5) return std::nullopt;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    unsigned long value = std::stoul(buffer);
                    if (value > 65535) return std::nullopt;
                    auto port = static_cast<std::uint16_t>(value);
                    if (default_port(url.scheme) == port) url.port.reset();
                    else url.port = port;
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return std::nullopt;
            }
            break;
        case State::File:
            url.host = "";
            after_slash_or_path(c == '/' || c == '\\', State::FileSlash);
            break;
        case State::FileSlash:
            after_slash_or_path(c == '/' || c == '\\', State::FileHost);
            break;
        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter stays in the buffer as the first segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, false);
                    if (!host) return std::nullopt;
                    if (*host == "localhost") host = "";
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::PathStart:
            if (special) {
                state = State::Path;
                if (c != '/' && c != '\\') --p;
            } else if (!starts_query_or_fragment(c) && c != eof) {
                state = State::Path;
                if (c != '/') --p;
            }
            break;
        case State::Path: {
            p = run_path(input, p, special, url.scheme == "file", url.path, true, std::move(buffer));
            buffer.clear();
            // The loop's end test reads c.
            c = at(p);
            starts_query_or_fragment(c);
            break;
        }
        case State::OpaquePath:
            if (!starts_query_or_fragment(c) && c != eof)
                append_percent_encoded_byte(url.path, static_cast<char>(c), PercentEncodeSet::C0Control);
            break;
        case State::Query: {
            std::size_t end = std::min(input.find('#', p), input.size());
            append_percent_encoded(*url.query, input.substr(std::min(p, input.size()), end - std::min(p, end)),
                                   special ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
            p = end;
            if (p < input.size()) {
                url.fragment = "";
                state = State::Fragment;
            }
            c = at(p);
            break;
        }
        case State::Fragment:
            if (c != eof) {
                append_percent_encoded(*url.fragment, input.substr(p), PercentEncodeSet::Fragment);
                p = input.size();
                c = eof;
            }
            break;
        }
        if (c == eof && p >= input.size()) break;
    }
    return url;
}

std::string Url::href() const {
    // Appends only: GCC 12 warns falsely about "x" + std::string here.
    std::string out = scheme;
    out += ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        out += "/.";
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string parse_path_component(std::string_view input, bool special) {
    // The path start state, then the path state, to the end of the input.
    std::string path;
    std::size_t p = 0;
    if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) p = 1;
    run_path(input, p, special, false, path, false);
    return path;
}

}  // namespace quelm
