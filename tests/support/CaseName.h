#pragma once

#include <gtest/gtest.h>

#include <string>

namespace lumetra::test
{
/** Names table-driven cases after their `name` field. */
struct CaseName
{
    template <typename Case>
    std::string operator() (const ::testing::TestParamInfo<Case>& testCase) const
    {
        return testCase.param.name;
    }
};
} // namespace lumetra::test
