/*
 * Feeds whole SVG texts to clean_track_layer and checks either the error it answers or the exact
 * text it returns. One table holds documents that must be refused, another pairs documents with
 * their cleaned form, and a test between them sits exactly on the nesting and size limits.
 * Accepted results are cleaned a second time and must not change, because a cached layer goes
 * through the same function again when it is read.
 */
#include "track_assets/svg_layer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::track_assets {
namespace {

// One document that must be refused. The error is a view, so it has to refer to text that outlives
// the table, as the LAYER_ constants do.
struct Refused {
  std::string name;
  std::string body;
  std::string_view error;
};

// The root counts as the first level, which is why both loops start at 1: three levels give
// "<svg><g><g></g></g></svg>".
std::string nested_groups(int levels) {
  std::string body = "<svg>";
  for (int i = 1; i < levels; ++i) body += "<g>";
  for (int i = 1; i < levels; ++i) body += "</g>";
  return body + "</svg>";
}

// Ten entities each standing for ten of the one before: the last stands for 10^9 "lol"s.
std::string billion_laughs(const std::string& use) {
  // The text in `use` is placed inside the root and decides where the expansion happens, in
  // content or in an attribute. A body of under a kilobyte would grow to about 3 * 10^9 bytes if
  // &lol9; were written out.
  std::string body = "<!DOCTYPE svg [<!ENTITY lol0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    body += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) body += "&lol" + std::to_string(level - 1) + ";";
    body += "\">";
  }
  return body + "]><svg>" + use + "</svg>";
}

// The expected error matters as much as the refusal. Bad structure, bad encoding and excess size
// each have their own, and a document that declares Latin-1 is still refused when its bytes are
// not UTF-8.
TEST(TrackLayerChecks, RefusesWhatIsNotOneSvgDocument) {
  // The size limit also covers what entities stand for: seven uses of a 100,000-character entity
  // make 700,000 characters out of a body little longer than 100,000. In the last row the tags
  // take 5 + 6 = 11 bytes around LIMIT - 10 spaces, which comes to LIMIT + 1.
  const std::vector<Refused> cases = {
      {"one element deeper than the nesting limit", nested_groups(TRACK_LAYER_NESTING_LIMIT + 1), LAYER_NOT_SVG},
      {"groups nested up to the size limit", nested_groups(80'000), LAYER_NOT_SVG},
      {"html error page with an inline svg",
       "<!DOCTYPE html><html><body><h1>Not found</h1><svg viewBox=\"0 0 1 1\"></svg></body></html>", LAYER_NOT_SVG},
      {"well-formed page whose root is not svg", "<html><body><svg/></body></html>", LAYER_NOT_SVG},
      {"no svg at all", "<path d=\"M0 0\"/>", LAYER_NOT_SVG},
      {"upper-case root", "<SVG></SVG>", LAYER_NOT_SVG},
      {"svg only inside a comment", "<!-- <svg --><g/>", LAYER_NOT_SVG},
      {"not well-formed", "<svg><g></svg>", LAYER_NOT_SVG},
      {"text after the root", "<svg/>trailing", LAYER_NOT_SVG},
      {"external entity", "<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><svg><text>&x;</text></svg>",
       LAYER_NOT_SVG},
      {"external entity never used", "<!DOCTYPE svg [<!ENTITY x PUBLIC \"-//x\" \"https://elsewhere.test/x\">]><svg/>",
       LAYER_NOT_SVG},
      {"unparsed entity", "<!DOCTYPE svg [<!NOTATION png SYSTEM \"png\"><!ENTITY i SYSTEM \"i.png\" NDATA png>]><svg/>",
       LAYER_NOT_SVG},
      {"parameter entity", "<!DOCTYPE svg [<!ENTITY % p \"<!ENTITY b 'B'>\"> %p;]><svg>&b;</svg>", LAYER_NOT_SVG},
      {"parameter entity from nowhere", "<!DOCTYPE svg [%p;<!ENTITY b \"B\">]><svg>&b;</svg>", LAYER_NOT_SVG},
      {"entities that multiply", billion_laughs("<text>&lol9;</text>"), LAYER_NOT_SVG},
      {"entities that multiply in an attribute", billion_laughs("<text x=\"&lol9;\"/>"), LAYER_NOT_SVG},
      {"entities that multiply after a large comment",
       "<!--" + std::string(500'000, ' ') + "-->" + billion_laughs("<text x=\"&lol9;\"/>"), LAYER_NOT_SVG},
      {"entities that stand for more than a layer",
       "<!DOCTYPE svg [<!ENTITY d \"" + std::string(100'000, 'a') + "\">]><svg><desc>&d;&d;&d;&d;&d;&d;&d;</desc></svg>",
       LAYER_TOO_LARGE},
      {"undeclared entity in a standalone document", "<?xml version=\"1.0\" standalone=\"yes\"?><svg>&nbsp;</svg>",
       LAYER_NOT_SVG},
      {"not utf-8", "<svg>\xff</svg>", LAYER_NOT_UTF8},
      {"declared latin-1 but not utf-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg>\xe9</svg>",
       LAYER_NOT_UTF8},
      {"one byte over the limit", "<svg>" + std::string(TRACK_LAYER_BYTE_LIMIT - 10, ' ') + "</svg>", LAYER_TOO_LARGE},
  };
  for (const auto& c : cases) {
    const auto answer = clean_track_layer(c.body);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
}

TEST(TrackLayerChecks, AcceptsALayerOfExactlyTheLimits) {
  const auto deepest = clean_track_layer(nested_groups(TRACK_LAYER_NESTING_LIMIT));
  ASSERT_TRUE(deepest) << deepest.error();
  // The second result is compared with the first, not with the input, because an element that ends
  // up empty is written as a short tag.
  EXPECT_EQ(*clean_track_layer(*deepest), *deepest);

  // The tags take 5 + 6 = 11 bytes, so LIMIT - 11 spaces bring the body to exactly the limit.
  const std::string body = "<svg>" + std::string(TRACK_LAYER_BYTE_LIMIT - 11, ' ') + "</svg>";
  ASSERT_EQ(body.size(), TRACK_LAYER_BYTE_LIMIT);
  const auto answer = clean_track_layer(body);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, body);
}

// The expected text is compared byte for byte, so it also fixes how tags, quotes and escapes are
// written.
struct Cleaned {
  std::string name;
  std::string body;
  std::string expected;
};

// A refused element goes together with its content, while a refused attribute goes alone and
// leaves its element in place. Prefixes and letter case do not hide a name: svg:script and ONCLICK
// are dropped as well. Entities are replaced before the checks, so a script that arrives through
// &e; is removed like one written out.
TEST(TrackLayerCleaning, DropsActiveContentAndOutsideReferences) {
  // References inside the document stay, such as href=" #p" and url( '#g' ), and so does a PNG
  // data address; an SVG data address goes. In style sheets single rules are dropped, including
  // those with a backslash escape, and a sheet left with nothing goes entirely. Some expected
  // strings are split before a "1" or a "d" because a C++ hex escape takes in all the hex digits
  // that follow it.
  const std::vector<Cleaned> cases = {
      {"script element", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script><path d=\"M0 0\"/></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0\"/></svg>"},
      {"prefixed script and foreignObject with content",
       "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:script>x()</svg:script>"
       "<foreignObject><div xmlns=\"http://www.w3.org/1999/xhtml\"><img src=\"x\"/></div></foreignObject></svg:svg>",
       "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>"},
      {"event attributes in any case", "<svg onload=\"a()\"><g ONCLICK=\"b()\" id=\"t1\"/></svg>",
       "<svg><g id=\"t1\"/></svg>"},
      {"animation that could set a link", "<svg><a href=\"#x\"><set attributeName=\"href\" to=\"javascript:x()\"/>"
       "<animate attributeName=\"href\" values=\"javascript:x()\"/>1</a></svg>",
       "<svg><a href=\"#x\">1</a></svg>"},
      {"links and images leaving the document",
       "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><use xlink:href=\"https://elsewhere.test/a.svg#p\"/>"
       "<use href=\" #p\"/><a href=\"javascript:alert(1)\">t</a><image href=\"data:image/svg+xml,&lt;svg/&gt;\"/>"
       "<image href=\"data:image/png;base64,AAAA\"/><image src=\"x.png\" xml:base=\"https://elsewhere.test/\"/></svg>",
       "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><use/><use href=\" #p\"/><a>t</a><image/>"
       "<image href=\"data:image/png;base64,AAAA\"/><image/></svg>"},
      {"paint and style references",
       "<svg><path fill=\"url(https://elsewhere.test/p)\" stroke=\"url( '#g' )\" style=\"fill:url(x.svg#a)\"/>"
       "<path style=\"fill:red;stroke:url(#g)\" filter=\"url(\\#f)\"/></svg>",
       "<svg><path stroke=\"url( '#g' )\"/><path style=\"fill:red;stroke:url(#g)\"/></svg>"},
      {"style elements",
       "<svg><style>@import url(#a);</style><style><![CDATA[.a>b{fill:red}]]></style>"
       "<style>.b{background:url(https://elsewhere.test/i.png)}</style><style>.c{}<g/></style></svg>",
       "<svg><style>.a&gt;b{fill:red}</style><style>.c{}</style></svg>"},
      {"prolog, comments, instructions and unknown elements",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><!-- made by hand --><svg><?pi x?>"
       "<metadata><rdf:RDF xmlns:rdf=\"urn:x\"/></metadata><iframe/><g/></svg>",
       "<svg><g/></svg>"},
      {"style rules that reach outside go alone",
       "<svg><style>.a{font-size:12px} .b{content:\"\\2014\"} /* kept */ .c{fill:url(#g)}\n"
       "@media (min-width: 1px) { .d{fill:red} .e{background:url(x.png)} }\n"
       "@font-face{font-family:F;src:url(https://elsewhere.test/f.woff)} .f{font-size:9px} .g{fill:blue</style></svg>",
       "<svg><style>.a{font-size:12px} /* kept */ .c{fill:url(#g)}\n@media (min-width: 1px) { .d{fill:red} }"
       " .f{font-size:9px}</style></svg>"},
      {"a style that keeps nothing goes", "<svg><style>.b{content:'\\2014'}</style><style> </style></svg>", "<svg/>"},
      {"document type subset of a drawing tool",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n\t<!ENTITY ns_extend \"http://ns.adobe.com/Extensibility/1.0/\">"
       "\n\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n\t<!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n"
       "\t<!ENTITY st0 \"fill:none;stroke:#FFF\">\n]>\n<svg version=\"1.1\" xmlns:x=\"&ns_extend;\" xmlns=\"&ns_svg;\" "
       "xmlns:xlink=\"&ns_xlink;\"><foreignObject requiredExtensions=\"&ns_extend;\"/><path style=\"&st0;\" d=\"M0 0\"/></svg>",
       "<svg version=\"1.1\" xmlns:x=\"http://ns.adobe.com/Extensibility/1.0/\" xmlns=\"http://www.w3.org/2000/svg\" "
       "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><path style=\"fill:none;stroke:#FFF\" d=\"M0 0\"/></svg>"},
      {"declared entities are cleaned like the rest",
       "<!DOCTYPE svg [<!ENTITY e \"<script>alert(1)</script><g/>\"><!ATTLIST svg onload CDATA 'alert(2)'>"
       "<!ATTLIST use href CDATA 'https://elsewhere.test/a.svg#p'><!ELEMENT svg ANY><!NOTATION n SYSTEM 'n'>]>"
       "<svg>&e;<use/></svg>",
       "<svg><g/><use/></svg>"},
      {"html character entities, undeclared", "<svg><text>T&nbsp;1 &copy;&ndash;&eacute;&unknown;</text></svg>",
       "<svg><text>T\xc2\xa0" "1 \xc2\xa9\xe2\x80\x93\xc3\xa9</text></svg>"},
      {"escapes and text survive",
       "<svg><text x=\"a&quot;b&amp;c\">1 &lt; 2 &#38; Curva \xc3\xa0 S\xc3\xbc" "d &#x3C;</text>\n</svg>",
       "<svg><text x=\"a&quot;b&amp;c\">1 &lt; 2 &amp; Curva \xc3\xa0 S\xc3\xbc" "d &lt;</text>\n</svg>"},
  };
  for (const auto& c : cases) {
    const auto answer = clean_track_layer(c.body);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    // Stops at the first refused case, since a failed answer has no text to compare.
    EXPECT_EQ(*answer, c.expected) << c.name;
    const auto again = clean_track_layer(*answer);  // what is cached is read back through the same checks
    ASSERT_TRUE(again) << c.name;
    // Cleaning must settle after one pass. If "&gt;" became "&amp;gt;" on the second, for example,
    // a layer read from the cache would differ from the one first answered.
    EXPECT_EQ(*again, *answer) << c.name;
  }
}

}  // namespace
}  // namespace velorin::track_assets
