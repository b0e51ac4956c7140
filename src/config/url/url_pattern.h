#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/url/url.h"
#include "base/status.h"

namespace quelm {

// One component of a URL pattern, compiled. Patterns that are fixed text and
// "*" wildcards only (all of this client's) match as globs; the others run as
// a small automaton. Custom regular-expression groups are refused when
// compiling, since nothing here could run them as the standard's engine does.
class UrlPatternComponent {
public:
    struct State {
        enum class Kind : std::uint8_t { Byte, AnyByte, NotByte, Split, Match };
        Kind kind = Kind::Match;
        unsigned char byte = 0;
        int out = -1;
        int out2 = -1;
    };

    static UrlPatternComponent glob(std::vector<std::string> pieces);
    static UrlPatternComponent automaton(std::vector<State> states, int start);

    bool matches(std::string_view value) const;

private:
    bool m_is_glob = true;
    std::vector<std::string> m_pieces;  // glob: the literals around each "*"
    std::vector<State> m_states;
    int m_start = -1;
    std::size_t m_words = 0;
    std::vector<std::uint64_t> m_closures;  // per state: its epsilon closure

    void add_closure(int state, std::uint64_t* set) const;
};

// A URL pattern of the URL Pattern Standard, made from its constructor string
// (no base URL).
class UrlPattern {
public:
    enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };

    // Compiles the constructor string `text`, completed first: an absent or
    // empty query or fragment becomes "*", and so does an absent or empty
    // path or the path "/".
    static Result<UrlPattern> compile(std::string_view text);

    bool matches(const Url& url) const;
    // Parses `url` as the URL Standard does; text that is no URL never matches.
    bool matches(std::string_view url) const;

private:
    std::array<UrlPatternComponent, 8> m_components;
};

}  // namespace quelm
