#pragma once
// Tests that hold for every layout take their layouts from the tests' own
// table (TestLayouts.h), never from the product's registry, so that a
// layout the registry lacks fails a test rather than going untested. A
// test's parameter is a layout's name, or a layout of the table; its name
// in the test's output is the layout's TestName.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "TestLayouts.h"

namespace testing_support {

// The names of the layouts of the tests' table, those of CP/M 3 alone.
inline std::vector<std::string> LayoutNames(bool cpm3Only = false) {
  std::vector<std::string> names;
  for (const TestLayout& layout : TestLayouts()) {
    if (!cpm3Only || layout.Cpm3) names.push_back(layout.Name);
  }
  return names;
}

// The one maker of the names of tests over layouts, for the last argument
// of INSTANTIATE_TEST_SUITE_P: a parameter that is a layout's name, a
// layout, or a pair of layouts (a copy from the first to the second). An
// object, so that the macro takes it whatever the parameter's type.
struct LayoutTestNameMaker {
  std::string operator()(const testing::TestParamInfo<std::string>& info) const {
    return TestLayoutNamed(info.param).TestName;
  }
  std::string operator()(const testing::TestParamInfo<TestLayout>& info) const { return info.param.TestName; }
  std::string operator()(const testing::TestParamInfo<std::tuple<TestLayout, TestLayout>>& info) const {
    return std::get<0>(info.param).TestName + "_to_" + std::get<1>(info.param).TestName;
  }
};
inline constexpr LayoutTestNameMaker LayoutTestName{};

}  // namespace testing_support
