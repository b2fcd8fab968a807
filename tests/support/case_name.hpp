#pragma once
// Names a table-driven test case after its `name` field.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace cairn::testing {

struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& param) const {
    std::string n = param.param.name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
  }
};

}  // namespace cairn::testing
