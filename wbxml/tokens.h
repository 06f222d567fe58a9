// The facts of the format the compiler writes: WBXML's global tokens and
// WML's code page 0 (its tags, its attribute start tokens and attribute
// value tokens) and the public identifiers WBXML registers, each table in
// the order the WAP gateway's compiler searches it, which decides what it
// writes where two entries fit. Internal to the wbxml library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::wbxml::tokens {

// WBXML's global tokens.
constexpr char kEnd = 0x01;
constexpr char kStrI = 0x03;
constexpr char kLiteral = 0x04;
constexpr unsigned char kExtT0 = 0x80;  // variable, escaped
constexpr unsigned char kExtT1 = 0x81;  // variable, unescaped
constexpr unsigned char kExtT2 = 0x82;  // variable, as it is
constexpr unsigned char kStrT = 0x83;
constexpr char kStrEnd = 0x00;
constexpr unsigned char kContentBit = 0x40;
constexpr unsigned char kAttributeBit = 0x80;
// A string this long or shorter is not worth a string table reference.
constexpr std::size_t kStringTableMin = 4;

constexpr std::uint32_t kUtf8Mib = 106;
constexpr std::uint32_t kWml11 = 0x04;

struct Token {
    std::string_view text;
    unsigned char token;
};

// WML's tag code page 0.
constexpr Token kElements[] = {
    {"wml", 0x3F},      {"card", 0x27},   {"do", 0x28},        {"onevent", 0x33},  {"head", 0x2C},
    {"template", 0x3B}, {"access", 0x23}, {"meta", 0x30},      {"go", 0x2B},       {"prev", 0x32},
    {"refresh", 0x36},  {"noop", 0x31},   {"postfield", 0x21}, {"setvar", 0x3E},   {"select", 0x37},
    {"optgroup", 0x34}, {"option", 0x35}, {"input", 0x2F},     {"fieldset", 0x2A}, {"timer", 0x3C},
    {"img", 0x2E},      {"anchor", 0x22}, {"a", 0x1C},         {"table", 0x1F},    {"tr", 0x1E},
    {"td", 0x1D},       {"em", 0x29},     {"strong", 0x39},    {"b", 0x24},        {"i", 0x2D},
    {"u", 0x3D},        {"big", 0x25},    {"small", 0x38},     {"p", 0x20},        {"br", 0x26},
};

// WML's attribute start tokens: an attribute alone (no value), or with the
// start of its value. Within one attribute the gateway tries the values in
// this order and takes the first its value starts with.
struct AttributeToken {
    std::string_view name;
    std::string_view value;  // "" for the attribute alone
    unsigned char token;
};
constexpr AttributeToken kAttributes[] = {
    {"accept-charset", "", 0x05},
    {"accesskey", "", 0x5E},
    {"align", "", 0x52},
    {"align", "bottom", 0x06},
    {"align", "center", 0x07},
    {"align", "left", 0x08},
    {"align", "middle", 0x09},
    {"align", "right", 0x0A},
    {"align", "top", 0x0B},
    {"alt", "", 0x0C},
    {"cache-control", "no-cache", 0x64},
    {"class", "", 0x54},
    {"columns", "", 0x53},
    {"content", "", 0x0D},
    {"content", "application/vnd.wap.wmlc;charset=", 0x5C},
    {"domain", "", 0x0F},
    {"emptyok", "false", 0x10},
    {"emptyok", "true", 0x11},
    {"enctype", "", 0x5F},
    {"enctype", "application/x-www-form-urlencoded", 0x60},
    {"enctype", "multipart/form-data", 0x61},
    {"format", "", 0x12},
    {"forua", "false", 0x56},
    {"forua", "true", 0x57},
    {"height", "", 0x13},
    {"href", "", 0x4A},
    {"href", "http://", 0x4B},
    {"href", "https://", 0x4C},
    {"hspace", "", 0x14},
    {"http-equiv", "", 0x5A},
    {"http-equiv", "Content-Type", 0x5B},
    {"http-equiv", "Expires", 0x5D},
    {"id", "", 0x55},
    {"ivalue", "", 0x15},
    {"iname", "", 0x16},
    {"label", "", 0x18},
    {"localsrc", "", 0x19},
    {"maxlength", "", 0x1A},
    {"method", "get", 0x1B},
    {"method", "post", 0x1C},
    {"mode", "nowrap", 0x1D},
    {"mode", "wrap", 0x1E},
    {"multiple", "false", 0x1F},
    {"multiple", "true", 0x20},
    {"name", "", 0x21},
    {"newcontext", "false", 0x22},
    {"newcontext", "true", 0x23},
    {"onenterbackward", "", 0x25},
    {"onenterforward", "", 0x26},
    {"onpick", "", 0x24},
    {"ontimer", "", 0x27},
    {"optional", "false", 0x28},
    {"optional", "true", 0x29},
    {"path", "", 0x2A},
    {"scheme", "", 0x2E},
    {"sendreferer", "false", 0x2F},
    {"sendreferer", "true", 0x30},
    {"size", "", 0x31},
    {"src", "", 0x32},
    {"src", "http://", 0x58},
    {"src", "https://", 0x59},
    {"ordered", "true", 0x33},
    {"ordered", "false", 0x34},
    {"tabindex", "", 0x35},
    {"title", "", 0x36},
    {"type", "", 0x37},
    {"type", "accept", 0x38},
    {"type", "delete", 0x39},
    {"type", "help", 0x3A},
    {"type", "password", 0x3B},
    {"type", "onpick", 0x3C},
    {"type", "onenterbackward", 0x3D},
    {"type", "onenterforward", 0x3E},
    {"type", "ontimer", 0x3F},
    {"type", "options", 0x45},
    {"type", "prev", 0x46},
    {"type", "reset", 0x47},
    {"type", "text", 0x48},
    {"type", "vnd.", 0x49},
    {"value", "", 0x4D},
    {"vspace", "", 0x4E},
    {"width", "", 0x4F},
    {"xml:lang", "", 0x50},
    {"xml:space", "preserve", 0x62},
    {"xml:space", "default", 0x63},
};

// Attribute value tokens, in the order the gateway looks for them in a
// value (anywhere in it, the first place each is found).
constexpr Token kValues[] = {
    {"accept", 0x89},         {"bottom", 0x8A}, {"clear", 0x8B},   {"delete", 0x8C},
    {"help", 0x8D},           {"middle", 0x93}, {"nowrap", 0x94},  {"onenterbackward", 0x96},
    {"onenterforward", 0x97}, {"onpick", 0x95}, {"ontimer", 0x98}, {"options", 0x99},
    {"password", 0x9A},       {"reset", 0x9B},  {"text", 0x9D},    {"top", 0x9E},
    {"unknown", 0x9F},        {"wrap", 0xA0},
};
// The same for an href or src, whose value is a URL.
constexpr Token kUrlValues[] = {
    {"www.", 0xA1},         {".com/", 0x85},   {".edu/", 0x86},       {".net/", 0x87},
    {".org/", 0x88},        {"http://", 0x8E}, {"http://www.", 0x8F}, {"https://", 0x90},
    {"https://www.", 0x91}, {"Www.", 0xA1},
};

struct PublicId {
    std::string_view text;
    std::uint32_t value;
};
constexpr PublicId kPublicIds[] = {
    {"-//WAPFORUM//DTD WML 1.0//EN", 0x02},
    {"-//WAPFORUM//DTD WTA 1.0//EN", 0x03},
    {"-//WAPFORUM//DTD WML 1.1//EN", 0x04},
    {"-//WAPFORUM//DTD SI 1.0//EN", 0x05},
    {"-//WAPFORUM//DTD SL 1.0//EN", 0x06},
    {"-//WAPFORUM//DTD CO 1.0//EN", 0x07},
    {"-//WAPFORUM//DTD CHANNEL 1.1//EN", 0x08},
    {"-//WAPFORUM//DTD WML 1.2//EN", 0x09},
    {"-//WAPFORUM//DTD WML 1.3//EN", 0x0A},
    {"-//WAPFORUM//DTD PROV 1.0//EN", 0x0B},
    {"-//WAPFORUM//DTD WTA-WML 1.2//EN", 0x0C},
    {"-//WAPFORUM//DTD EMN 1.0//EN", 0x0D},
    {"-//OMA//DTD DRMREL 1.0//EN", 0x0E},
    {"-//WIRELESSVILLAGE//DTD CSP 1.0//EN", 0x0F},
    {"-//WIRELESSVILLAGE//DTD CSP 1.1//EN", 0x10},
    {"-//OMA//DTD WV-CSP 1.2//EN", 0x11},
    {"-//OMA//DTD IMPS-CSP 1.3//EN", 0x12},
    {"-//OMA//DRM 2.1//EN", 0x13},
    {"-//OMA//SRM 1.0//EN", 0x14},
    {"-//PHONE.COM//DTD ALERT 1.0//EN", 0x1100},
    {"-//PHONE.COM//DTD CACHE-OPERATION 1.0//EN", 0x1101},
    {"-//PHONE.COM//DTD SIGNAL 1.0//EN", 0x1102},
    {"-//PHONE.COM//DTD LIST 1.0//EN", 0x1103},
    {"-//PHONE.COM//DTD LISTCMD 1.0//EN", 0x1104},
    {"-//PHONE.COM//DTD CHANNEL 1.0//EN", 0x1105},
    {"-//PHONE.COM//DTD MMC 1.0//EN", 0x1106},
    {"-//PHONE.COM//DTD BEARER-CHOICE 1.0//EN", 0x1107},
    {"-//PHONE.COM//DTD WML 1.1//EN", 0x1108},
    {"-//PHONE.COM//DTD CHANNEL 1.1//EN", 0x1109},
    {"-//PHONE.COM//DTD LIST 1.1//EN", 0x110A},
    {"-//PHONE.COM//DTD LISTCMD 1.1//EN", 0x110B},
    {"-//PHONE.COM//DTD MMC 1.1//EN", 0x110C},
    {"-//PHONE.COM//DTD WML 1.3//EN", 0x110D},
    {"-//PHONE.COM//DTD MMC 2.0//EN", 0x110E},
    {"-//3GPP2.COM//DTD IOTA 1.0//EN", 0x1200},
    {"-//SYNCML//DTD SyncML 1.2//EN", 0x1201},
    {"-//SYNCML//DTD MetaInf 1.2//EN", 0x1202},
    {"-//SYNCML//DTD DevInf 1.2//EN", 0x1203},
    {"-//NOKIA//DTD LANDMARKS 1.0//EN", 0x1204},
};

}  // namespace velmora::wbxml::tokens
