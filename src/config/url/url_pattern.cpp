#include "config/url/url_pattern.h"

#include <functional>
#include <optional>
#include <stdexcept>

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "config/url/percent_encoding.h"
#include "config/url/url_host.h"

namespace quelm {

namespace {

struct PatternError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- tokenizer -------------------------------------------------------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    std::size_t index;
    std::u32string value;
};

bool is_valid_name_code_point(char32_t c, bool first) {
    if (first) return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

std::vector<Token> tokenize(const std::u32string& input, bool strict) {
    std::vector<Token> tokens;
    std::size_t index = 0;
    const std::size_t length = input.size();
    auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
        tokens.push_back({type, index, input.substr(value_pos, value_len)});
        index = next;
    };
    auto error = [&](std::size_t next, std::size_t value_pos) {
        if (strict) throw PatternError("invalid pattern text");
        add(TokenType::InvalidChar, next, value_pos, next - value_pos);
    };
    while (index < length) {
        char32_t c = input[index];
        std::size_t next = index + 1;
        if (c == '*') { add(TokenType::Asterisk, next, index, 1); continue; }
        if (c == '+' || c == '?') { add(TokenType::OtherModifier, next, index, 1); continue; }
        if (c == '\\') {
            if (index == length - 1) { error(next, index); continue; }
            add(TokenType::EscapedChar, next + 1, next, 1);
            continue;
        }
        if (c == '{') { add(TokenType::Open, next, index, 1); continue; }
        if (c == '}') { add(TokenType::Close, next, index, 1); continue; }
        if (c == ':') {
            std::size_t name_pos = next, name_start = next;
            while (name_pos < length && is_valid_name_code_point(input[name_pos], name_pos == name_start)) ++name_pos;
            if (name_pos <= name_start) { error(name_start, index); continue; }
            add(TokenType::Name, name_pos, name_start, name_pos - name_start);
            continue;
        }
        if (c == '(') {
            int depth = 1;
            std::size_t pos = next, start = next;
            bool failed = false;
            while (pos < length) {
                char32_t rc = input[pos];
                std::size_t rnext = pos + 1;
                if (rc >= 0x80 || (pos == start && rc == '?')) { error(start, index); failed = true; break; }
                if (rc == '\\') {
                    if (pos == length - 1 || input[rnext] >= 0x80) { error(start, index); failed = true; break; }
                    pos = rnext + 1;
                    continue;
                }
                if (rc == ')') {
                    if (--depth == 0) { pos = rnext; break; }
                } else if (rc == '(') {
                    ++depth;
                    if (pos == length - 1 || input[rnext] != '?') { error(start, index); failed = true; break; }
                }
                pos = rnext;
            }
            if (failed) continue;
            if (depth != 0) { error(start, index); continue; }
            std::size_t regexp_length = pos - start - 1;
            if (regexp_length == 0) { error(start, index); continue; }
            add(TokenType::Regexp, pos, start, regexp_length);
            continue;
        }
        add(TokenType::Char, next, index, 1);
    }
    tokens.push_back({TokenType::End, index, {}});
    return tokens;
}

// ---- pattern parser --------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type;
    Modifier modifier = Modifier::None;
    std::string value;  // fixed text (encoded) or the regexp
    std::u32string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::u32string delimiter;
    std::u32string prefix;
};

const Options default_options{U"", U""};
const Options hostname_options{U".", U""};
const Options pathname_options{U"/", U"/"};

using EncodingCallback = std::function<std::string(const std::string&)>;

std::u32string segment_wildcard_regexp(const Options& options) {
    // "[^" + the escaped delimiter + "]+?"
    std::u32string out = U"[^";
    for (char32_t c : options.delimiter) {
        if (std::u32string_view(U".+*?^${}()[]|/\\").find(c) != std::u32string_view::npos) out += '\\';
        out += c;
    }
    return out + U"]+?";
}

std::vector<Part> parse_pattern_string(const std::u32string& input, const Options& options,
                                       const EncodingCallback& encode) {
    std::vector<Token> tokens = tokenize(input, true);
    std::vector<Part> parts;
    std::u32string pending;
    std::size_t index = 0;
    int next_numeric_name = 0;
    const std::u32string segment_regexp = segment_wildcard_regexp(options);

    auto try_consume = [&](TokenType type) -> const Token* {
        if (tokens[index].type != type) return nullptr;
        return &tokens[index++];
    };
    auto try_consume_regexp_or_wildcard = [&](const Token* name) -> const Token* {
        const Token* token = try_consume(TokenType::Regexp);
        if (!name && !token) token = try_consume(TokenType::Asterisk);
        return token;
    };
    auto try_consume_modifier = [&]() -> const Token* {
        const Token* token = try_consume(TokenType::OtherModifier);
        return token ? token : try_consume(TokenType::Asterisk);
    };
    auto consume_text = [&] {
        std::u32string result;
        for (;;) {
            const Token* token = try_consume(TokenType::Char);
            if (!token) token = try_consume(TokenType::EscapedChar);
            if (!token) return result;
            result += token->value;
        }
    };
    auto flush_pending = [&] {
        if (pending.empty()) return;
        Part part{PartType::FixedText};
        part.value = encode(encode_utf8(pending));
        pending.clear();
        parts.push_back(std::move(part));
    };
    auto add_part = [&](const std::u32string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::u32string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            char32_t m = modifier_token->value[0];
            modifier = m == '?' ? Modifier::Optional : m == '*' ? Modifier::ZeroOrMore : Modifier::OneOrMore;
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            pending += prefix;
            return;
        }
        flush_pending();
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty()) return;
            Part part{PartType::FixedText, modifier};
            part.value = encode(encode_utf8(prefix));
            parts.push_back(std::move(part));
            return;
        }
        std::u32string regexp_value;
        if (!regexp_or_wildcard) regexp_value = segment_regexp;
        else if (regexp_or_wildcard->type == TokenType::Asterisk) regexp_value = U".*";
        else regexp_value = regexp_or_wildcard->value;
        PartType type = PartType::Regexp;
        if (regexp_value == segment_regexp) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == U".*") {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::u32string name;
        if (name_token) name = name_token->value;
        else name = decode_utf8_lossy(std::to_string(next_numeric_name++));
        for (const Part& existing : parts)
            if (existing.type != PartType::FixedText && existing.name == name)
                throw PatternError("duplicate group name in URL pattern");
        Part part{type, modifier};
        part.value = encode_utf8(regexp_value);
        part.name = std::move(name);
        part.prefix = encode(encode_utf8(prefix));
        part.suffix = encode(encode_utf8(suffix));
        parts.push_back(std::move(part));
    };

    while (index < tokens.size()) {
        const Token* char_token = try_consume(TokenType::Char);
        const Token* name_token = try_consume(TokenType::Name);
        const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        if (name_token || regexp_or_wildcard) {
            std::u32string prefix = char_token ? char_token->value : U"";
            if (!prefix.empty() && prefix != options.prefix) {
                pending += prefix;
                prefix.clear();
            }
            flush_pending();
            const Token* modifier_token = try_consume_modifier();
            add_part(prefix, name_token, regexp_or_wildcard, U"", modifier_token);
            continue;
        }
        const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
        if (fixed) {
            pending += fixed->value;
            continue;
        }
        if (try_consume(TokenType::Open)) {
            std::u32string prefix = consume_text();
            const Token* inner_name = try_consume(TokenType::Name);
            const Token* inner_regexp = try_consume_regexp_or_wildcard(inner_name);
            std::u32string suffix = consume_text();
            if (!try_consume(TokenType::Close)) throw PatternError("unbalanced group in URL pattern");
            const Token* modifier_token = try_consume_modifier();
            add_part(prefix, inner_name, inner_regexp, suffix, modifier_token);
            continue;
        }
        flush_pending();
        if (!try_consume(TokenType::End)) throw PatternError("unexpected token in URL pattern");
    }
    return parts;
}

// ---- matcher construction --------------------------------------------------

class AutomatonBuilder {
public:
    using State = UrlPatternComponent::State;
    std::vector<State> states;

    int add(State state) {
        states.push_back(state);
        return static_cast<int>(states.size()) - 1;
    }
    int literal(const std::string& text, int next) {
        for (std::size_t i = text.size(); i-- > 0;)
            next = add({State::Kind::Byte, static_cast<unsigned char>(text[i]), next, -1});
        return next;
    }
    // ".*" when `delimiter` is none, else one or more bytes other than it; an
    // empty delimiter admits any byte.
    int wildcard(PartType type, const std::string& delimiter, int next) {
        if (type == PartType::FullWildcard) {
            int split = add({State::Kind::Split, 0, -1, next});
            int any = add({State::Kind::AnyByte, 0, split, -1});
            states[static_cast<std::size_t>(split)].out = any;
            return split;
        }
        int split = add({State::Kind::Split, 0, -1, next});
        int one = delimiter.empty() ? add({State::Kind::AnyByte, 0, split, -1})
                                    : add({State::Kind::NotByte, static_cast<unsigned char>(delimiter[0]), split, -1});
        states[static_cast<std::size_t>(split)].out = one;
        return one;
    }
    int repeat(Modifier modifier, const std::function<int(int)>& element, int next) {
        switch (modifier) {
        case Modifier::None:
            return element(next);
        case Modifier::Optional:
            return add({State::Kind::Split, 0, element(next), next});
        case Modifier::ZeroOrMore: {
            int split = add({State::Kind::Split, 0, -1, next});
            int start = element(split);
            states[static_cast<std::size_t>(split)].out = start;
            return split;
        }
        case Modifier::OneOrMore: {
            int split = add({State::Kind::Split, 0, -1, next});
            int start = element(split);
            states[static_cast<std::size_t>(split)].out = start;
            return start;
        }
        }
        return next;
    }
};

UrlPatternComponent compile_component(const std::u32string& input, const EncodingCallback& encode,
                                      const Options& options) {
    std::vector<Part> parts = parse_pattern_string(input, options, encode);
    bool glob_only = true;
    for (const Part& part : parts) {
        if (part.type == PartType::Regexp)
            throw PatternError("custom regular expressions are not supported in URL patterns");
        if (part.modifier != Modifier::None) glob_only = false;
        if (part.type == PartType::SegmentWildcard) glob_only = false;
    }
    if (glob_only) {
        std::vector<std::string> pieces(1);
        for (const Part& part : parts) {
            if (part.type == PartType::FixedText) {
                pieces.back() += part.value;
            } else {
                pieces.back() += part.prefix;
                pieces.emplace_back(part.suffix);
            }
        }
        return UrlPatternComponent::glob(std::move(pieces));
    }
    AutomatonBuilder builder;
    const std::string delimiter = encode_utf8(options.delimiter);
    int next = builder.add({UrlPatternComponent::State::Kind::Match});
    for (std::size_t i = parts.size(); i-- > 0;) {
        const Part& part = parts[i];
        if (part.type == PartType::FixedText) {
            next = builder.repeat(part.modifier, [&](int n) { return builder.literal(part.value, n); }, next);
            continue;
        }
        auto wildcard = [&](int n) { return builder.wildcard(part.type, delimiter, n); };
        if (part.prefix.empty() && part.suffix.empty()) {
            next = builder.repeat(part.modifier, wildcard, next);
        } else if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
            next = builder.repeat(
                part.modifier,
                [&](int n) { return builder.literal(part.prefix, wildcard(builder.literal(part.suffix, n))); }, next);
        } else {
            // prefix R (suffix prefix R)* suffix, the whole optional for "*".
            auto body = [&](int n) {
                int tail = builder.literal(part.suffix, n);
                int split = builder.add({UrlPatternComponent::State::Kind::Split, 0, -1, tail});
                int again = builder.literal(part.suffix, builder.literal(part.prefix, wildcard(split)));
                builder.states[static_cast<std::size_t>(split)].out = again;
                return builder.literal(part.prefix, wildcard(split));
            };
            next = builder.repeat(part.modifier == Modifier::ZeroOrMore ? Modifier::Optional : Modifier::None, body,
                                  next);
        }
    }
    return UrlPatternComponent::automaton(std::move(builder.states), next);
}

// ---- the constructor string parser ----------------------------------------

using Init = std::array<std::optional<std::u32string>, 8>;

bool is_special(std::u32string_view scheme) { return is_special_scheme(encode_utf8(scheme)); }

std::string canonicalize_protocol(const std::string& value) {
    if (value.empty()) return value;
    auto url = parse_url(value + "://dummy.invalid/");
    if (!url) throw PatternError("invalid protocol in URL pattern");
    return url->scheme;
}

bool protocol_component_matches_special(const UrlPatternComponent& component) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
        if (component.matches(scheme)) return true;
    return false;
}

Init parse_constructor_string(const std::u32string& input) {
    enum class St { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };
    const std::vector<Token> tokens = tokenize(input, false);
    Init result;
    std::size_t component_start = 0, token_index = 0, token_increment = 1;
    int group_depth = 0, ipv6_depth = 0;
    bool protocol_special = false;
    St state = St::Init;

    auto safe_token = [&](std::size_t i) -> const Token& { return i < tokens.size() ? tokens[i] : tokens.back(); };
    auto non_special_char = [&](std::size_t i, char32_t value) {
        const Token& token = safe_token(i);
        if (token.value.size() != 1 || token.value[0] != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    };
    auto is_search_prefix = [&] {
        if (non_special_char(token_index, '?')) return true;
        if (tokens[token_index].value != U"?") return false;
        if (token_index == 0) return true;
        TokenType previous = safe_token(token_index - 1).type;
        return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close ||
                 previous == TokenType::Asterisk);
    };
    auto make_component_string = [&] {
        const Token& token = tokens[token_index];
        std::size_t start = safe_token(component_start).index;
        return input.substr(start, token.index - start);
    };
    auto component_of = [](St s) -> int {
        switch (s) {
        case St::Protocol: return UrlPattern::Protocol;
        case St::Username: return UrlPattern::Username;
        case St::Password: return UrlPattern::Password;
        case St::Hostname: return UrlPattern::Hostname;
        case St::Port: return UrlPattern::Port;
        case St::Pathname: return UrlPattern::Pathname;
        case St::Search: return UrlPattern::Search;
        case St::Hash: return UrlPattern::Hash;
        default: return -1;
        }
    };
    auto change_state = [&](St new_state, std::size_t skip) {
        if (state != St::Init && state != St::Authority && state != St::Done)
            result[static_cast<std::size_t>(component_of(state))] = make_component_string();
        if (state != St::Init && new_state != St::Done) {
            bool before_host = state == St::Protocol || state == St::Authority || state == St::Username ||
                               state == St::Password;
            bool up_to_port = before_host || state == St::Hostname || state == St::Port;
            if (before_host &&
                (new_state == St::Port || new_state == St::Pathname || new_state == St::Search ||
                 new_state == St::Hash) &&
                !result[UrlPattern::Hostname])
                result[UrlPattern::Hostname] = U"";
            if (up_to_port && (new_state == St::Search || new_state == St::Hash) && !result[UrlPattern::Pathname])
                result[UrlPattern::Pathname] = protocol_special ? U"/" : U"";
            if ((up_to_port || state == St::Pathname) && new_state == St::Hash && !result[UrlPattern::Search])
                result[UrlPattern::Search] = U"";
        }
        state = new_state;
        token_index += skip;
        component_start = token_index;
        token_increment = 0;
    };
    auto rewind = [&] {
        token_index = component_start;
        token_increment = 0;
    };
    auto rewind_and_set = [&](St s) {
        rewind();
        state = s;
    };

    while (token_index < tokens.size()) {
        token_increment = 1;
        if (tokens[token_index].type == TokenType::End) {
            if (state == St::Init) {
                rewind();
                if (non_special_char(token_index, '#')) change_state(St::Hash, 1);
                else if (is_search_prefix()) change_state(St::Search, 1);
                else change_state(St::Pathname, 0);
                token_index += token_increment;
                continue;
            }
            if (state == St::Authority) {
                rewind_and_set(St::Hostname);
                token_index += token_increment;
                continue;
            }
            change_state(St::Done, 0);
            break;
        }
        if (group_depth > 0) {
            if (tokens[token_index].type == TokenType::Close) {
                --group_depth;
            } else {
                token_index += token_increment;
                continue;
            }
        }
        if (tokens[token_index].type == TokenType::Open) {
            ++group_depth;
            token_index += token_increment;
            continue;
        }
        switch (state) {
        case St::Init:
            if (non_special_char(token_index, ':')) rewind_and_set(St::Protocol);
            break;
        case St::Protocol:
            if (non_special_char(token_index, ':')) {
                auto protocol = compile_component(make_component_string(), canonicalize_protocol, default_options);
                protocol_special = protocol_component_matches_special(protocol);
                St next_state = St::Pathname;
                std::size_t skip = 1;
                if (non_special_char(token_index + 1, '/') && non_special_char(token_index + 2, '/')) {
                    next_state = St::Authority;
                    skip = 3;
                } else if (protocol_special) {
                    next_state = St::Authority;
                }
                change_state(next_state, skip);
            }
            break;
        case St::Authority:
            if (non_special_char(token_index, '@')) rewind_and_set(St::Username);
            else if (non_special_char(token_index, '/') || is_search_prefix() || non_special_char(token_index, '#'))
                rewind_and_set(St::Hostname);
            break;
        case St::Username:
            if (non_special_char(token_index, ':')) change_state(St::Password, 1);
            else if (non_special_char(token_index, '@')) change_state(St::Hostname, 1);
            break;
        case St::Password:
            if (non_special_char(token_index, '@')) change_state(St::Hostname, 1);
            break;
        case St::Hostname:
            if (non_special_char(token_index, '[')) ++ipv6_depth;
            else if (non_special_char(token_index, ']')) --ipv6_depth;
            else if (non_special_char(token_index, ':') && ipv6_depth == 0) change_state(St::Port, 1);
            else if (non_special_char(token_index, '/')) change_state(St::Pathname, 0);
            else if (is_search_prefix()) change_state(St::Search, 1);
            else if (non_special_char(token_index, '#')) change_state(St::Hash, 1);
            break;
        case St::Port:
            if (non_special_char(token_index, '/')) change_state(St::Pathname, 0);
            else if (is_search_prefix()) change_state(St::Search, 1);
            else if (non_special_char(token_index, '#')) change_state(St::Hash, 1);
            break;
        case St::Pathname:
            if (is_search_prefix()) change_state(St::Search, 1);
            else if (non_special_char(token_index, '#')) change_state(St::Hash, 1);
            break;
        case St::Search:
            if (non_special_char(token_index, '#')) change_state(St::Hash, 1);
            break;
        case St::Hash:
        case St::Done:
            break;
        }
        token_index += token_increment;
    }
    if (result[UrlPattern::Hostname] && !result[UrlPattern::Port]) result[UrlPattern::Port] = U"";
    return result;
}

bool is_ipv6_hostname_pattern(const std::u32string& s) {
    if (s.size() < 2) return false;
    return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

}  // namespace

// ---- UrlPatternComponent ---------------------------------------------------

UrlPatternComponent UrlPatternComponent::glob(std::vector<std::string> pieces) {
    UrlPatternComponent component;
    component.m_pieces = std::move(pieces);
    return component;
}

UrlPatternComponent UrlPatternComponent::automaton(std::vector<State> states, int start) {
    UrlPatternComponent component;
    component.m_is_glob = false;
    component.m_states = std::move(states);
    component.m_start = start;
    component.m_words = (component.m_states.size() + 63) / 64;
    component.m_closures.assign(component.m_states.size() * component.m_words, 0);
    for (std::size_t s = 0; s < component.m_states.size(); ++s) {
        // Depth-first over Split states; visited Splits are remembered in a
        // separate set so that empty loops end.
        std::vector<bool> seen(component.m_states.size(), false);
        std::vector<int> stack{static_cast<int>(s)};
        std::uint64_t* closure = &component.m_closures[s * component.m_words];
        while (!stack.empty()) {
            int current = stack.back();
            stack.pop_back();
            if (current < 0 || seen[static_cast<std::size_t>(current)]) continue;
            seen[static_cast<std::size_t>(current)] = true;
            const State& state = component.m_states[static_cast<std::size_t>(current)];
            if (state.kind == State::Kind::Split) {
                stack.push_back(state.out);
                stack.push_back(state.out2);
            } else {
                closure[static_cast<std::size_t>(current) / 64] |= std::uint64_t{1} << (current % 64);
            }
        }
    }
    return component;
}

void UrlPatternComponent::add_closure(int state, std::uint64_t* set) const {
    const std::uint64_t* closure = &m_closures[static_cast<std::size_t>(state) * m_words];
    for (std::size_t w = 0; w < m_words; ++w) set[w] |= closure[w];
}

bool UrlPatternComponent::matches(std::string_view value) const {
    if (m_is_glob) {
        const auto& pieces = m_pieces;
        if (pieces.size() == 1) return value == pieces[0];
        const std::string& first = pieces.front();
        const std::string& last = pieces.back();
        if (value.size() < first.size() + last.size()) return false;
        if (value.substr(0, first.size()) != first) return false;
        if (value.substr(value.size() - last.size()) != last) return false;
        std::string_view middle = value.substr(first.size(), value.size() - first.size() - last.size());
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
            auto found = middle.find(pieces[i]);
            if (found == std::string_view::npos) return false;
            middle.remove_prefix(found + pieces[i].size());
        }
        return true;
    }
    std::vector<std::uint64_t> current(m_words, 0), next(m_words, 0);
    add_closure(m_start, current.data());
    for (char ch : value) {
        auto byte = static_cast<unsigned char>(ch);
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t w = 0; w < m_words; ++w) {
            for (std::uint64_t bits = current[w]; bits; bits &= bits - 1) {
                std::size_t s = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                const State& state = m_states[s];
                bool accepts = (state.kind == State::Kind::Byte && state.byte == byte) ||
                               state.kind == State::Kind::AnyByte ||
                               (state.kind == State::Kind::NotByte && state.byte != byte);
                if (accepts) {
                    add_closure(state.out, next.data());
                    any = true;
                }
            }
        }
        if (!any) return false;
        current.swap(next);
    }
    for (std::size_t s = 0; s < m_states.size(); ++s)
        if (m_states[s].kind == State::Kind::Match && (current[s / 64] >> (s % 64) & 1)) return true;
    return false;
}

// ---- UrlPattern ------------------------------------------------------------

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
    try {
        Init init = parse_constructor_string(decode_utf8_lossy(text));
        if (!init[Protocol]) throw PatternError("URL pattern without a scheme");
        auto& search = init[Search];
        if (search && !search->empty() && (*search)[0] == '?') search->erase(0, 1);
        auto& hash = init[Hash];
        if (hash && !hash->empty() && (*hash)[0] == '#') hash->erase(0, 1);
        // The completion of an incomplete pattern.
        // (emplace, not assignment: GCC 12 warns falsely about the latter.)
        if (!search || search->empty()) search.emplace(1, U'*');
        if (!hash || hash->empty()) hash.emplace(1, U'*');
        auto& pathname = init[Pathname];
        if (!pathname || pathname->empty() || *pathname == U"/") pathname.emplace(1, U'*');
        for (auto& component : init)
            if (!component) component.emplace(1, U'*');
        const std::string protocol_text = encode_utf8(*init[Protocol]);
        if (is_special(*init[Protocol])) {
            auto port = default_port(protocol_text);
            if (port && *init[Port] == decode_utf8_lossy(std::to_string(*port))) init[Port] = U"";
        }

        UrlPattern pattern;
        pattern.m_components[Protocol] = compile_component(*init[Protocol], canonicalize_protocol, default_options);
        const bool special = protocol_component_matches_special(pattern.m_components[Protocol]);
        pattern.m_components[Username] = compile_component(
            *init[Username], [](const std::string& v) { return percent_encoded(v, PercentEncodeSet::Userinfo); }, default_options);
        pattern.m_components[Password] = compile_component(
            *init[Password], [](const std::string& v) { return percent_encoded(v, PercentEncodeSet::Userinfo); }, default_options);
        if (is_ipv6_hostname_pattern(*init[Hostname])) {
            pattern.m_components[Hostname] = compile_component(
                *init[Hostname],
                [](const std::string& v) {
                    std::string out;
                    for (char c : v) {
                        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                        if (!hex && c != '[' && c != ']' && c != ':') throw PatternError("invalid IPv6 pattern");
                        out += (c >= 'A' && c <= 'F') ? static_cast<char>(c + 32) : c;
                    }
                    return out;
                },
                hostname_options);
        } else {
            pattern.m_components[Hostname] = compile_component(
                *init[Hostname],
                [special](const std::string& v) {
                    if (v.empty()) return v;
                    auto host = parse_host(v, !special);
                    if (!host) throw PatternError("invalid host in URL pattern");
                    return *host;
                },
                hostname_options);
        }
        pattern.m_components[Port] = compile_component(
            *init[Port],
            [&protocol_text](const std::string& v) {
                if (v.empty()) return v;
                if (v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos)
                    throw PatternError("invalid port in URL pattern");
                unsigned long value = std::stoul(v);
                if (value > 65535) throw PatternError("invalid port in URL pattern");
                if (default_port(protocol_text) == value) return std::string();
                return std::to_string(value);
            },
            default_options);
        if (special) {
            pattern.m_components[Pathname] = compile_component(
                *init[Pathname],
                [](const std::string& v) {
                    if (v.empty()) return v;
                    bool leading_slash = v[0] == '/';
                    std::string path = parse_path_component(leading_slash ? v : "/-" + v, false);
                    return leading_slash ? path : path.substr(std::min<std::size_t>(2, path.size()));
                },
                pathname_options);
        } else {
            pattern.m_components[Pathname] = compile_component(
                *init[Pathname], [](const std::string& v) { return percent_encoded(v, PercentEncodeSet::C0Control); }, default_options);
        }
        pattern.m_components[Search] = compile_component(
            *init[Search], [](const std::string& v) { return percent_encoded(v, PercentEncodeSet::Query); }, default_options);
        pattern.m_components[Hash] = compile_component(
            *init[Hash], [](const std::string& v) { return percent_encoded(v, PercentEncodeSet::Fragment); }, default_options);
        return pattern;
    } catch (const PatternError& error) {
        return std::unexpected(std::string(error.what()) + ": " + std::string(text));
    }
}

bool UrlPattern::matches(const Url& url) const {
    if (!m_components[Protocol].matches(url.scheme)) return false;
    if (!m_components[Username].matches(url.username)) return false;
    if (!m_components[Password].matches(url.password)) return false;
    if (!m_components[Hostname].matches(url.host ? std::string_view(*url.host) : std::string_view())) return false;
    if (url.port) {
        if (!m_components[Port].matches(std::to_string(*url.port))) return false;
    } else if (!m_components[Port].matches("")) {
        return false;
    }
    if (!m_components[Pathname].matches(url.path)) return false;
    if (!m_components[Search].matches(url.query ? std::string_view(*url.query) : std::string_view())) return false;
    return m_components[Hash].matches(url.fragment ? std::string_view(*url.fragment) : std::string_view());
}

bool UrlPattern::matches(std::string_view url) const {
    auto parsed = parse_url(url);
    return parsed && matches(*parsed);
}

}  // namespace quelm
