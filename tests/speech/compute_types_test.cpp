// The compute types a model file is chosen by: int8 and its variants take the 8-bit file, the
// floating-point types the plain one, and any other name is refused before a file is looked up.
#include "model_files.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace talvoro;

namespace {

TEST(ComputeTypes, EachKnownTypeTakesItsPrecisionsFile)
{
    struct Case {
        const char* compute;
        bool int8;
    };
    const Case cases[] = {
        {"int8", true},      {"int8_float16", true}, {"int8_float32", true}, {"int8_bfloat16", true},
        {"float16", false},  {"float32", false},     {"bfloat16", false},    {"default", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compute);
        EXPECT_EQ(is_int8(c.compute), c.int8);
        EXPECT_NO_THROW(check_compute(c.compute));
        EXPECT_EQ(model_file_ref("small", c.compute).filename, c.int8 ? "ggml-small-q8_0.bin" : "ggml-small.bin");
    }
}

TEST(ComputeTypes, OtherNamesAreRefusedWithTheirName)
{
    for (const char* compute : {"", "int4", "int8float16", "INT8", "float", "float16 ", "auto", "int16"}) {
        SCOPED_TRACE(compute);
        EXPECT_FALSE(is_int8(compute));
        try {
            check_compute(compute);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "unknown compute type '" + std::string(compute) + "' (use int8 or float16)");
        }
        EXPECT_THROW(model_file_ref("small", compute), std::runtime_error);
    }
}

}  // namespace
