#include "internal/net/form.h"

#include <gtest/gtest.h>

namespace verdaline::net {
namespace {

TEST(FormEncodeTest, EncodesEachNameAndValueAsHTMLFormsDo) {
  struct Case {
    std::vector<FormField> fields;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"grant_type", "client_credentials"}}, "grant_type=client_credentials"},
      {{{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", "aa.bb-cc_dd"}},
       "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=aa.bb-cc_dd"},
      {{{"scope", "6dae42f8-4368-4678-94ff-3960e28e3630/.default"}},
       "scope=6dae42f8-4368-4678-94ff-3960e28e3630%2F.default"},
      {{{"a b", "c d"}, {"e", ""}}, "a+b=c+d&e="},
      {{{"secret", "p+a=s&s%~*"}}, "secret=p%2Ba%3Ds%26s%25%7E*"},
      {{{"x", "\xc3\xa9\n"}}, "x=%C3%A9%0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormEncode(c.fields), c.want);
}

}  // namespace
}  // namespace verdaline::net
