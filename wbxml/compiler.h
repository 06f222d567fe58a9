// Compiling a WML deck to WBXML (application/vnd.wap.wmlc), what a WAP
// phone receives: byte for byte what the WAP gateway's WML compiler writes
// for the deck, its string table chosen as the gateway chooses it, so that
// a size given here is the size the phone gets.
//
// The deck comes whole (the string table is chosen over all of it), read by
// the markup reader, and must be one the gateway compiles: well-formed, its
// elements and attributes WML's own. The compiled deck is WBXML 1.1 (the
// version a gateway writes when the phone names none), the public
// identifier is the DOCTYPE's (WML 1.1 when it names none WBXML knows), the
// strings are UTF-8 (MIBenum 106) and the character references and
// entities are resolved; "$name", "$(name)" and "$(name:conv)" become
// variable references (EXT_T_0 escape, EXT_T_1 unesc, EXT_T_2 noesc; in an
// href the default is escape, elsewhere noesc) and "$$" a "$". Text is
// compiled as the gateway compiles it: runs of white space shrunk and
// trimmed (not beside b, big, em, i, small, strong or u), comments and
// instructions left out, CDATA sections as they stand, attribute values
// shortened by WML's value tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::wbxml {

// The largest deck compiled: the deck, its tree and the compiled deck are
// held whole, so this bounds the memory one deck takes (some 10 times it).
// No phone takes a deck a thousandth of this size.
inline constexpr std::size_t kMaxDeckBytes = 4 * 1024 * 1024;

// A card and the bytes of its element in the compiled body.
struct CardSize {
    std::string id;           // its id attribute as compiled, or "" when it has none
    std::size_t ordinal = 0;  // from 1, in the order of the deck
    std::size_t bytes = 0;
};

// Why a deck is not compiled, and where.
struct Refusal {
    // The byte of the deck it concerns.
    std::size_t offset = 0;
    // The tag it concerns, counted from 0 over the start, empty and
    // instruction tags and the DOCTYPE of the deck, or kNoTag; the
    // conversion keeps every tag, so the same count finds it in the deck
    // before the conversion.
    std::size_t tag = kNoTag;
    std::string message;

    static constexpr std::size_t kNoTag = static_cast<std::size_t>(-1);
};

struct Compiled {
    std::string wbxml;  // empty when refused
    std::vector<CardSize> cards;
    std::optional<Refusal> refusal;
};

// Compiles one deck: WML as UTF-8 (ASCII, as the reference modes write it,
// included). Refused: a deck over kMaxDeckBytes, one that is not
// well-formed (an XML declaration or DOCTYPE included, as strictly as the
// gateway's parser reads them), an element or attribute WML does not have, an entity the
// DOCTYPE declares used in text (the gateway refuses it; in an attribute
// value it takes the entity's text), elements nested over 1000 deep.
//   compileDeck("<wml><card id=\"a\"><p>Hi</p></card></wml>").wbxml ==
//       "\x01\x04\x6A\x00\x7F\xE7\x55\x03" "a\0" "\x01\x60\x03" "Hi\0" "\x01\x01\x01"
Compiled compileDeck(std::string_view deck);

// The template code in a deck as its author wrote it, which a server runs
// before anything is sent and which so cannot be compiled: "<?php",
// "<?=", "<?" alone, and "<%" with a "%>" after it.
struct TemplateCode {
    std::size_t offset;
    std::string_view opener;
};
std::optional<TemplateCode> findTemplateCode(std::string_view deck);

// The offsets, in `deck`, of its start, empty and instruction tags and its
// DOCTYPE in order, as Refusal::tag counts them.
std::vector<std::size_t> tagOffsets(std::string_view deck);

// Named limits on the compiled deck's size, for --deck-limit.
struct DeviceLimit {
    std::string_view name;
    std::size_t bytes;
    std::string_view source;  // where the figure comes from
};
inline constexpr DeviceLimit kDeviceLimits[] = {
    {"nokia7110", 1397, "Nokia 7110, as Nokia published it for the phone"},
    {"up32", 1492, "UP.Browser 3.2, as Phone.com published it"},
    {"up4", 2048, "UP.Browser 4.x, as Phone.com published it"},
    {"ericsson-r320", 3000, "Ericsson R320, about this, as Ericsson published it"},
    {"ericsson-r380", 3500, "Ericsson R380, about this, as Ericsson published it"},
    {"wsp", 1400, "WSP's default client SDU size, the usual advice"},
};

}  // namespace velmora::wbxml
