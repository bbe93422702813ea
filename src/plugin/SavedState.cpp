#include "SavedState.h"

#include "ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace tolvarine
{
namespace
{
// The framework's XML-in-binary frame: this magic number, the text's length, the text.
constexpr juce::uint32 kFrameMagic = 0x21324356;

// The framework reads nested elements by recursion, and frees them the same way; each level needs
// a '<' of its own. A state is one element, so a text with more markup than this is not a state,
// and a crafted one could otherwise run the host's thread out of stack.
constexpr size_t kMaxMarkup = 256;

// True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, surrogates or values past U+10FFFF.
bool isWellFormedUtf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;)
    {
        const unsigned lead = s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned lowest = 0x80, highest = 0xBF; // for the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, lowest = lead == 0xE0 ? 0xA0 : 0x80, highest = lead == 0xED ? 0x9F : 0xBF;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, lowest = lead == 0xF0 ? 0x90 : 0x80, highest = lead == 0xF4 ? 0x8F : 0xBF;
        else
            return false;
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned b = s[i + k];
            if (b < (k == 1 ? lowest : 0x80u) || b > (k == 1 ? highest : 0xBFu))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `word` in capitals.
bool startsWithIgnoringCase(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (asciiUpper(text[at + i]) != word[i])
            return false;
    return true;
}

// Where the document's element can begin: past the white space, comments and processing
// instructions (the XML declaration among them) in front of it, skipped as the framework skips
// them.
size_t endOfProlog(std::string_view text)
{
    size_t i = 0;
    for (;;)
    {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        const bool comment = text.compare(i, 4, "<!--") == 0;
        const bool instruction = !comment && text.compare(i, 2, "<?") == 0;
        if (!comment && !instruction)
            return i;
        const auto close = text.find(comment ? "-->" : "?>", i + (comment ? 4 : 2));
        if (close == std::string_view::npos)
            return text.size();
        i = close + (comment ? 3 : 2);
    }
}

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// `at` past the run of characters that `accept` takes.
template <typename Predicate> size_t skip(std::string_view text, size_t at, Predicate accept)
{
    while (at < text.size() && accept(text[at]))
        ++at;
    return at;
}

// The checks that make a text safe for the framework's XML reader, each a single pass:
//   - well-formed UTF-8: the reader steps over the end of a malformed sequence;
//   - no document type declaration: the reader expands its entities without limit;
//   - no processing instruction after the prolog: inside an element, one followed by text makes
//     the reader loop for ever;
//   - at most kMaxMarkup '<': the depth of the reader's recursion;
//   - every character reference (&#digits; or &#xhex;) finished by its ';': the reader steps over
//     the end of the text when it ends inside a hexadecimal one. (A reference-like text inside a
//     comment is held to this too.)
bool isAttributeValue(std::string_view value);

bool isSafeToParse(std::string_view text)
{
    if (!isWellFormedUtf8(text))
        return false;

    size_t markup = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '<' && (++markup > kMaxMarkup || startsWithIgnoringCase(text, i, "<!DOCTYPE")))
            return false;

    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2))
    {
        const size_t first = at + 2;
        const bool hex = first < text.size() && (text[first] == 'x' || text[first] == 'X');
        const size_t end =
            hex ? skip(text, first + 1, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })
                : skip(text, first, [](char c) { return c >= '0' && c <= '9'; });
        if (end >= text.size() || text[end] != ';')
            return false;
    }

    // Every '&' begins a whole reference: the framework reads what follows a lone one as an
    // entity, and one that holds markup it parses again past the end of its own copy.
    if (!isAttributeValue(text))
        return false;

    return text.find("<?", endOfProlog(text)) == std::string_view::npos;
}

// True when the value is a run of characters and references (&name; &#digits; &#xhex;).
bool isAttributeValue(std::string_view value)
{
    for (size_t i = value.find('&'); i != std::string_view::npos; i = value.find('&', i))
    {
        ++i;
        size_t first = i, end = i;
        if (value.compare(i, 2, "#x") == 0)
            first = i + 2,
            end = skip(value, first, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
        else if (value.compare(i, 1, "#") == 0)
            first = i + 1, end = skip(value, first, [](char c) { return c >= '0' && c <= '9'; });
        else
            end = skip(value, first, isNameChar);
        if (end == first || end >= value.size() || value[end] != ';')
            return false;
        i = end + 1;
    }
    return true;
}

// True when the document's element begins with a whole, well-formed start tag: its name, then
// attributes as name="value" (or 'value') apart by white space, then > or />. The framework's
// reader, when a start tag breaks off (cut short, an unquoted value, a stray character or
// reference), returns the element as read so far as if it were whole: a damaged or truncated
// state would restore some of its values and not the others.
bool hasWholeStartTag(std::string_view text)
{
    size_t i = endOfProlog(text);
    if (i >= text.size() || text[i] != '<')
        return false;
    const size_t nameStart = ++i;
    i = skip(text, i, isNameChar);
    if (i == nameStart)
        return false;
    for (;;)
    {
        const size_t spaceStart = i;
        i = skip(text, i, isSpace);
        if (text.compare(i, 1, ">") == 0 || text.compare(i, 2, "/>") == 0)
            return true;
        const size_t attributeStart = i;
        i = skip(text, i, isNameChar);
        if (spaceStart == attributeStart || i == attributeStart)
            return false;
        i = skip(text, i, isSpace);
        if (text.compare(i, 1, "=") != 0)
            return false;
        i = skip(text, i + 1, isSpace);
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return false;
        const auto close = text.find(text[i], i + 1);
        if (close == std::string_view::npos || !isAttributeValue(text.substr(i + 1, close - i - 1)))
            return false;
        i = close + 1;
    }
}

// An attribute as a number, as XmlElement::getDoubleAttribute reads it, except for one thing: the
// framework's number reader adds up an exponent's digits in an int, which overflows (undefined
// behaviour) past nine digits. An exponent of five digits or more is beyond any double either way
// (the number reads as an infinity, or as zero), so such an exponent is first shortened to 9999.
std::optional<double> numberAttribute(const juce::XmlElement& xml, const char* name)
{
    if (!xml.hasAttribute(name))
        return std::nullopt;
    auto text = xml.getStringAttribute(name).toStdString();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != 'e' && text[i] != 'E')
            continue;
        size_t start = i + 1;
        if (start < text.size() && (text[start] == '+' || text[start] == '-'))
            ++start;
        size_t end = start, firstNonZero = start;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        while (firstNonZero < end && text[firstNonZero] == '0')
            ++firstNonZero;
        if (end - firstNonZero > 4)
            text.replace(start, end - start, "9999");
    }
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())).getDoubleValue();
}
} // namespace

void SavedState::write(bool enable, float depth, float ratio, juce::MemoryBlock& destination)
{
    juce::XmlElement xml(tag);
    xml.setAttribute(params::enable.id, enable ? 1 : 0);
    xml.setAttribute(params::depth.id, static_cast<double>(depth));
    xml.setAttribute(params::ratio.id, static_cast<double>(ratio));
    juce::AudioProcessor::copyXmlToBinary(xml, destination);
}

std::optional<SavedState> SavedState::read(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != kFrameMagic)
        return std::nullopt;
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return std::nullopt;

    // The text as the framework takes it: no further than the data present, and (being read into a
    // string) only up to a zero byte.
    const auto* bytes = static_cast<const char*>(data) + 8;
    const std::string_view text(bytes, ::strnlen(bytes, static_cast<size_t>(juce::jmin(sizeInBytes - 8, length))));
    if (!isSafeToParse(text) || !hasWholeStartTag(text))
        return std::nullopt;

    // The framework's full parse of the whole text, as AudioProcessor::getXmlFromBinary does it.
    const auto xml = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    if (xml == nullptr || !xml->hasTagName(tag))
        return std::nullopt;

    return SavedState{numberAttribute(*xml, params::enable.id), numberAttribute(*xml, params::depth.id),
                      numberAttribute(*xml, params::ratio.id)};
}
} // namespace tolvarine
