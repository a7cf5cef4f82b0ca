/*
 * Turns the raw bytes of a response body into a UTF-8 string. decode_response_text takes an
 * encoding from the charset label, which content_type_charset extracts and encoding_for_label
 * looks up, lets a byte-order mark override it, and hands the remaining bytes to one decoder. Code
 * points worked out here are written through append_utf8, while the GB18030 sequences that need a
 * table go to gb18030_to_utf8. Nothing is kept between calls, so a body has to be passed whole.
 */
#include "src/lib/response_text.h"

#include <array>

#include "common/text.h"

namespace quvo::shell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Splits the code point into six-bit groups under a lead byte that gives the length: U+20AC
// becomes E2 82 AC. Surrogates and values above 0x10FFFF are not checked for here, so callers must
// rule them out first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

std::string decode_utf16(std::span<const std::uint8_t> b, bool little_endian) {
  std::string out;
  out.reserve(b.size());
  const auto unit = [&](std::size_t i) -> char16_t {
    return little_endian ? static_cast<char16_t>(b[i] | (b[i + 1] << 8))
                         : static_cast<char16_t>((b[i] << 8) | b[i + 1]);
  };
  std::size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The pair needs four bytes from `i`. When the second unit is absent or is no low surrogate,
      // only the first is replaced and the next is read again in its own right.
      if (i + 3 < b.size()) {
        const char16_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // 3D D8 00 DE in little-endian order is D83D DE00: 0x10000 + (0x3D << 10) + 0x200 =
          // U+1F600. The extra step of two skips the low half.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_utf8(out, u);
    }
  }
  if (i < b.size())
    out += kReplacement;  // an odd last byte
  return out;
}

// Only 0x80 to 0x9F need the table; other bytes are their own code point, so E9 is U+00E9 while 80
// becomes U+20AC. Bytes without a character, such as 0x81, map to the control code of the same
// value, so no input is refused.
std::string decode_windows1252(std::span<const std::uint8_t> b) {
  static constexpr std::array<char16_t, 32> k80to9F = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(b.size());
  for (std::uint8_t c : b)
    append_utf8(out, c >= 0x80 && c <= 0x9F ? k80to9F[c - 0x80] : c);
  return out;
}

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}

// Length of the well-formed multi-byte sequence at `i`, or 0.
std::size_t gb18030_sequence(std::span<const std::uint8_t> b, std::size_t i) {
  if (!in(b[i], 0x81, 0xFE) || i + 1 >= b.size())
    return 0;
  const std::uint8_t second = b[i + 1];
  // The second byte settles the length, as the ranges do not overlap: D6 D0 gives 2, 81 30 81 30
  // gives 4, and 81 20 gives 0. A four-byte form cut off by the end of the body also gives 0.
  if (in(second, 0x40, 0x7E) || in(second, 0x80, 0xFE))
    return 2;
  if (in(second, 0x30, 0x39) && i + 3 < b.size() && in(b[i + 2], 0x81, 0xFE) &&
      in(b[i + 3], 0x30, 0x39)) {
    return 4;
  }
  return 0;
}

// Structure here, mapping by the platform; a run of sequences goes in one call, and only a run
// the platform refuses is retried sequence by sequence.
std::string decode_gb18030(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size() * 3 / 2);
  std::size_t i = 0;
  const auto text = [&](std::size_t from, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(b.data()) + from, n);
  };
  const auto convert_run = [&](std::size_t from, std::size_t to) {
    if (from == to)
      return;
    if (auto whole = gb18030_to_utf8(text(from, to - from))) {
      out += *whole;
      return;
    }
    for (std::size_t at = from; at < to;) {
      const std::size_t n = gb18030_sequence(b, at);
      if (auto one = gb18030_to_utf8(text(at, n))) {
        out += *one;
        at += n;
      } else {
        out += kReplacement;
        // An ASCII trail byte is read again on its own, as browsers do.
        at += (n == 2 && b[at + 1] < 0x80) ? 1 : n;
      }
    }
  };
  // `run` marks the first byte not yet written out; from there to `i` lie only well-formed
  // sequences. They have to be converted before anything else is appended, or the text would come
  // out of order.
  std::size_t run = 0;
  while (i < b.size()) {
    const std::size_t n = gb18030_sequence(b, i);
    if (n == 4 && b[i] >= 0x85) {
      // Beyond the BMP the standard maps four-byte sequences linearly, from 0x90308130.
      convert_run(run, i);
      // 94 39 FC 36 gives ((4 * 10 + 9) * 126 + 123) * 10 + 6 = 62976, or 0xF600, hence U+1F600.
      // For leads 0x85 to 0x8F the subtraction wraps round, so the lead is tested before the index
      // is used.
      const char32_t index =
          (((static_cast<char32_t>(b[i]) - 0x90) * 10 + (b[i + 1] - 0x30)) * 126 +
           (b[i + 2] - 0x81)) *
              10 +
          (b[i + 3] - 0x30);
      // The last index accepted is 0xFFFFF, from E3 32 9A 35; a refused sequence yields one
      // replacement for its four bytes.
      if (b[i] >= 0x90 && index <= 0x10FFFF - 0x10000)
        append_utf8(out, 0x10000 + index);
      else
        out += kReplacement;
      run = i += 4;
      continue;
    }
    if (n > 0) {
      i += n;
      continue;
    }
    // The byte at `i` starts no sequence and is consumed alone, so 81 20 gives a replacement and
    // then the space.
    convert_run(run, i);
    if (b[i] < 0x80)
      out.push_back(static_cast<char>(b[i]));
    else if (b[i] == 0x80)
      out += "\xE2\x82\xAC";  // U+20AC, the one single-byte mapping outside ASCII
    else
      out += kReplacement;
    run = ++i;
  }
  convert_run(run, i);
  return out;
}

}  // namespace

// Walks the parameters after the first semicolon and returns the first one named charset, in upper
// or lower case. A parameter without an equals sign is passed over.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    // Advanced before the checks so that `continue` moves on: in `text/plain; a=b; charset=gbk` it
    // goes from 10 to 10 + 1 + 4 = 15.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    const std::size_t equals = param.find('=');
    if (equals == std::string_view::npos ||
        plugins::ascii_lower(trim_ows(param.substr(0, equals))) != "charset") {
      continue;
    }
    std::string_view value = trim_ows(param.substr(equals + 1));
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

TextEncoding encoding_for_label(std::string_view label) {
  const std::string name = plugins::ascii_lower(trim_ows(label));
  struct Label {
    std::string_view name;
    TextEncoding encoding;
  };
  // Names here must be lower case, since the label is lowered before an exact comparison. utf-8
  // needs no entry because it is what the fall-through returns.
  static constexpr std::array kLabels = {
      Label{"utf-16", TextEncoding::utf16le},
      Label{"utf-16le", TextEncoding::utf16le},
      Label{"ucs-2", TextEncoding::utf16le},
      Label{"unicode", TextEncoding::utf16le},
      Label{"csunicode", TextEncoding::utf16le},
      Label{"iso-10646-ucs-2", TextEncoding::utf16le},
      Label{"unicodefeff", TextEncoding::utf16le},
      Label{"utf-16be", TextEncoding::utf16be},
      Label{"unicodefffe", TextEncoding::utf16be},
      Label{"gb18030", TextEncoding::gb18030},
      Label{"gbk", TextEncoding::gb18030},
      Label{"gb2312", TextEncoding::gb18030},
      Label{"gb_2312", TextEncoding::gb18030},
      Label{"gb_2312-80", TextEncoding::gb18030},
      Label{"chinese", TextEncoding::gb18030},
      Label{"csgb2312", TextEncoding::gb18030},
      Label{"csiso58gb231280", TextEncoding::gb18030},
      Label{"iso-ir-58", TextEncoding::gb18030},
      Label{"x-gbk", TextEncoding::gb18030},
      Label{"iso-8859-1", TextEncoding::windows1252},
      Label{"iso8859-1", TextEncoding::windows1252},
      Label{"iso88591", TextEncoding::windows1252},
      Label{"iso_8859-1", TextEncoding::windows1252},
      Label{"iso_8859-1:1987", TextEncoding::windows1252},
      Label{"latin1", TextEncoding::windows1252},
      Label{"l1", TextEncoding::windows1252},
      Label{"cp819", TextEncoding::windows1252},
      Label{"ibm819", TextEncoding::windows1252},
      Label{"csisolatin1", TextEncoding::windows1252},
      Label{"iso-ir-100", TextEncoding::windows1252},
      Label{"windows-1252", TextEncoding::windows1252},
      Label{"cp1252", TextEncoding::windows1252},
      Label{"x-cp1252", TextEncoding::windows1252},
      Label{"ascii", TextEncoding::windows1252},
      Label{"us-ascii", TextEncoding::windows1252},
      Label{"ansi_x3.4-1968", TextEncoding::windows1252},
  };
  for (const Label& known : kLabels) {
    if (known.name == name)
      return known.encoding;
  }
  return TextEncoding::utf8;
}

std::string decode_response_text(std::span<const std::uint8_t> body,
                                 const std::string* content_type) {
  TextEncoding encoding = TextEncoding::utf8;
  if (content_type != nullptr) {
    if (auto label = content_type_charset(*content_type))
      encoding = encoding_for_label(*label);
  }
  // The mark is cut off before decoding, or it would show up in the text as U+FEFF. It also lets a
  // plain utf-16 label, little-endian by the table, be read as big-endian.
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
    encoding = TextEncoding::utf8;
    body = body.subspan(3);
  } else if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) {
    encoding = TextEncoding::utf16le;
    body = body.subspan(2);
  } else if (body.size() >= 2 && body[0] == 0xFE && body[1] == 0xFF) {
    encoding = TextEncoding::utf16be;
    body = body.subspan(2);
  }
  switch (encoding) {
    case TextEncoding::utf16le:
      return decode_utf16(body, true);
    case TextEncoding::utf16be:
      return decode_utf16(body, false);
    case TextEncoding::gb18030:
      return decode_gb18030(body);
    case TextEncoding::windows1252:
      return decode_windows1252(body);
    case TextEncoding::utf8:
      break;
  }
  return plugins::repair_utf8(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace quvo::shell
