#include "services/toast_xml.h"

#include <cstdint>
#include <utility>

#include "base/format_text.h"
#include "base/utf8.h"
#include "base/winrt_error_text.h"

namespace quelm {

namespace {

struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Element> children;
    std::string text;  // character data directly inside, entities resolved

    const std::string* attribute(std::string_view key) const {
        for (auto& [name, value] : attributes)
            if (name == key) return &value;
        return nullptr;
    }
};

// The toast forms nest four levels deep; anything much deeper is not a toast
// and must not run the parser's stack out.
constexpr int MAX_DEPTH = 16;

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes below 0x20 other than tab, line feed and carriage return are not
// XML characters; UTF-8 multi-byte sequences pass as they are.
bool is_forbidden_byte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
}
bool is_xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

class Parser {
public:
    explicit Parser(std::string_view xml) : m_xml(xml) {}

    Result<Element> document() {
        skip_space();
        auto root = parse_element(0);
        if (!root) return root;
        skip_space();
        if (m_pos != m_xml.size()) return fail("content after the root element");
        return root;
    }

private:
    std::unexpected<std::string> fail(std::string_view what) const {
        return std::unexpected(format_text("toast XML: {} at offset {}", what, m_pos));
    }
    bool at_end() const { return m_pos >= m_xml.size(); }
    char peek() const { return m_xml[m_pos]; }
    bool take(char c) {
        if (at_end() || peek() != c) return false;
        ++m_pos;
        return true;
    }
    void skip_space() {
        while (!at_end() && is_space(peek())) ++m_pos;
    }

    Result<std::string> name() {
        if (at_end() || !is_name_start(peek())) return fail("a name expected");
        auto start = m_pos;
        while (!at_end() && is_name_char(peek())) ++m_pos;
        return std::string(m_xml.substr(start, m_pos - start));
    }

    // After '&': one of the five named entities or a character reference.
    std::optional<std::string> entity(std::string& out) {
        auto end = m_xml.find(';', m_pos);
        if (end == std::string_view::npos || end - m_pos > 12) return "an unterminated entity";
        auto ref = m_xml.substr(m_pos, end - m_pos);
        static constexpr std::pair<std::string_view, char> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (auto [entity_name, replacement] : named) {
            if (ref == entity_name) {
                out += replacement;
                m_pos = end + 1;
                return std::nullopt;
            }
        }
        if (ref.size() < 2 || ref[0] != '#') return "an unknown entity";
        bool hex = ref[1] == 'x';
        auto digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return "an empty character reference";
        std::uint32_t cp = 0;
        for (char d : digits) {
            int v;
            if (d >= '0' && d <= '9') v = d - '0';
            else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
            else return "a malformed character reference";
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            if (cp > 0x10FFFF) return "a character reference out of range";
        }
        if (!is_xml_char(cp)) return "a character reference to a non-XML character";
        append_utf8(out, cp);
        m_pos = end + 1;
        return std::nullopt;
    }

    // Character data up to the next '<' (or the closing quote of a value).
    std::optional<std::string> char_data(std::string& out, char stop) {
        while (!at_end() && peek() != stop) {
            char c = peek();
            if (c == '<') return "'<' inside a value";
            if (is_forbidden_byte(c)) return "a character that XML cannot hold";
            ++m_pos;
            if (c == '&') {
                if (auto error = entity(out)) return error;
            } else {
                out += c;
            }
        }
        return std::nullopt;
    }

    Result<Element> parse_element(int depth) {
        if (depth > MAX_DEPTH) return fail("elements nested too deeply");
        if (!take('<')) return fail("'<' expected");
        Element element;
        auto element_name = name();
        if (!element_name) return std::unexpected(element_name.error());
        element.name = std::move(*element_name);
        for (;;) {
            bool spaced = !at_end() && is_space(peek());
            skip_space();
            if (at_end()) return fail("unexpected end of the document");
            if (take('/')) {
                if (!take('>')) return fail("'>' expected");
                return element;
            }
            if (take('>')) break;
            if (!spaced) return fail("a blank expected before an attribute");
            auto key = name();
            if (!key) return std::unexpected(key.error());
            if (element.attribute(*key)) return fail("a repeated attribute");
            skip_space();
            if (!take('=')) return fail("'=' expected");
            skip_space();
            if (at_end() || (peek() != '"' && peek() != '\'')) return fail("a quoted value expected");
            char quote = m_xml[m_pos++];
            std::string value;
            if (auto error = char_data(value, quote)) return fail(*error);
            if (!take(quote)) return fail("unexpected end of the document");
            element.attributes.emplace_back(std::move(*key), std::move(value));
        }
        for (;;) {
            if (auto error = char_data(element.text, '<')) return fail(*error);
            if (at_end()) return fail("unexpected end of the document");
            if (m_xml.substr(m_pos, 2) == "</") {
                m_pos += 2;
                auto closing = name();
                if (!closing) return std::unexpected(closing.error());
                if (*closing != element.name) return fail("a mismatched end tag");
                skip_space();
                if (!take('>')) return fail("'>' expected");
                return element;
            }
            if (m_pos + 1 < m_xml.size() && (m_xml[m_pos + 1] == '!' || m_xml[m_pos + 1] == '?'))
                return fail("markup a toast does not use");
            auto child = parse_element(depth + 1);
            if (!child) return child;
            element.children.push_back(std::move(*child));
        }
    }

    std::string_view m_xml;
    std::size_t m_pos = 0;
};

bool is_blank(std::string_view text) {
    for (char c : text)
        if (!is_space(c)) return false;
    return true;
}

std::unexpected<std::string> refuse(std::string_view what) {
    return std::unexpected(format_text("toast XML: {}", what));
}

// Only the given children, no character data beside them.
bool holds_only(const Element& element, std::initializer_list<std::string_view> allowed) {
    if (!is_blank(element.text)) return false;
    for (auto& child : element.children) {
        bool known = false;
        for (auto name : allowed) known = known || child.name == name;
        if (!known) return false;
    }
    return true;
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

Result<ToastContent> parse_toast_xml(std::string_view xml) {
    auto root = Parser(xml).document();
    if (!root) return std::unexpected(root.error());
    if (root->name != "toast") return refuse("the root element is not <toast>");
    if (!holds_only(*root, {"visual", "audio"})) return refuse("<toast> holds something other than <visual> and <audio>");

    ToastContent content;
    const Element* visual = nullptr;
    bool has_audio = false;
    for (auto& child : root->children) {
        if (child.name == "visual") {
            if (visual) return refuse("more than one <visual>");
            visual = &child;
        } else {
            if (has_audio) return refuse("more than one <audio>");
            has_audio = true;
            if (!child.children.empty() || !is_blank(child.text)) return refuse("<audio> is not empty");
            if (auto src = child.attribute("src")) content.audio_src = *src;
            if (auto silent = child.attribute("silent")) {
                if (*silent != "true" && *silent != "false") return refuse("<audio silent> is neither true nor false");
                content.silent = *silent == "true";
            }
        }
    }
    if (!visual) return refuse("no <visual>");
    if (visual->children.size() != 1 || !holds_only(*visual, {"binding"})) return refuse("<visual> does not hold one <binding>");
    const Element& binding = visual->children.front();
    auto tmpl = binding.attribute("template");
    if (!tmpl || *tmpl != "ToastGeneric") return refuse("the binding's template is not ToastGeneric");
    if (!holds_only(binding, {"text", "image"})) return refuse("<binding> holds something other than <text> and <image>");
    for (auto& child : binding.children) {
        if (child.name == "text") {
            if (!child.children.empty()) return refuse("<text> holds an element");
            content.texts.push_back(child.text);
        } else {
            if (content.image_src) return refuse("more than one <image>");
            if (!child.children.empty() || !is_blank(child.text)) return refuse("<image> is not empty");
            auto src = child.attribute("src");
            if (!src) return refuse("<image> has no src");
            content.image_src = *src;
        }
    }
    if (content.texts.empty()) return refuse("no <text>");
    return content;
}

Status load_toast_xml(ToastRequest& request, std::string xml) {
    auto content = parse_toast_xml(xml);
    if (!content) return std::unexpected(winrt_error_text(content.error(), TOAST_XML_NOT_LOADED));
    request.xml = std::move(xml);
    request.content = std::move(*content);
    return ok();
}

}  // namespace quelm
