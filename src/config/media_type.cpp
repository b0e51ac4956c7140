#include "config/media_type.h"

#include <array>

namespace quelm {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_sniff_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

bool sniffs_as_html(std::string_view content) {
    static constexpr std::array<std::string_view, 17> patterns = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",   "<FONT", "<TABLE",
        "<A",             "<STYLE", "<TITLE", "<B",      "<BODY",   "<BR", "<P",     "<!--"};
    std::size_t start = 0;
    while (start < content.size() && is_sniff_whitespace(content[start])) ++start;
    std::string_view rest = content.substr(start);
    for (std::string_view pattern : patterns) {
        if (rest.size() <= pattern.size()) continue;  // the tag-terminating byte must follow
        bool same = true;
        for (std::size_t i = 0; i < pattern.size() && same; ++i) same = ascii_upper(rest[i]) == pattern[i];
        char next = rest[pattern.size()];
        if (same && (next == ' ' || next == '>')) return true;
    }
    return false;
}

std::string media_type_from_extension(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string extension;
    for (char c : name.substr(dot + 1)) extension += ascii_lower(c);
    struct Known {
        std::string_view extension, type;
    };
    static constexpr Known known[] = {
        {"html", "text/html"},          {"htm", "text/html"},           {"css", "text/css"},
        {"js", "text/javascript"},      {"mjs", "text/javascript"},     {"json", "application/json"},
        {"txt", "text/plain"},          {"svg", "image/svg+xml"},       {"png", "image/png"},
        {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},         {"gif", "image/gif"},
        {"webp", "image/webp"},         {"ico", "image/vnd.microsoft.icon"}, {"wasm", "application/wasm"},
        {"woff", "font/woff"},          {"woff2", "font/woff2"},        {"ttf", "font/ttf"},
        {"otf", "font/otf"},            {"mp4", "video/mp4"},           {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},          {"wav", "audio/wav"},           {"xml", "application/xml"},
        {"pdf", "application/pdf"},     {"csv", "text/csv"},
    };
    for (const Known& entry : known)
        if (entry.extension == extension) return std::string(entry.type);
    return "application/octet-stream";
}

std::string media_type_for_answer(std::string_view requested_path, std::string_view content) {
    bool svg = requested_path.size() >= 4 && requested_path.substr(requested_path.size() - 4) == ".svg";
    if (!svg && sniffs_as_html(content)) return "text/html";
    return media_type_from_extension(requested_path);
}

}  // namespace quelm
