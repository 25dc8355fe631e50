// The compact row IDs a run walks: every ID comes back at its position,
// whatever distances lie between them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "contacts/row_ids.h"

namespace tarnwick {
namespace {

struct IdsCase {
    const char* name;
    std::vector<qint64> ids;
};

std::vector<qint64> run(qint64 first, qint64 count, qint64 step) {
    std::vector<qint64> ids;
    for (qint64 i = 0; i < count; ++i) ids.push_back(first + i * step);
    return ids;
}

std::vector<qint64> joined(std::vector<qint64> a, const std::vector<qint64>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RowIdsTest : public testing::TestWithParam<IdsCase> {};

TEST_P(RowIdsTest, EveryIdBackAtItsPosition) {
    const std::vector<qint64>& ids = GetParam().ids;
    const RowIds compact(ids);
    ASSERT_EQ(compact.size(), static_cast<qint64>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(compact.at(static_cast<qint64>(i)), ids[i]) << "position " << i;
    EXPECT_EQ(compact.toVector(), ids);
    EXPECT_THROW(compact.at(static_cast<qint64>(ids.size())), std::out_of_range);
    EXPECT_THROW(compact.at(-1), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(
    Distances, RowIdsTest,
    testing::Values(IdsCase{"empty", {}}, IdsCase{"one", {42}},
                    // Neighbours, with a last block left open.
                    IdsCase{"dense", run(1, 1000, 1)},
                    // Distances that need two, four and eight bytes, and the
                    // jump of each one at a block's edge.
                    IdsCase{"every_300th", run(5, 700, 300)},
                    IdsCase{"every_100000th", run(7, 300, 100000)},
                    IdsCase{"far_apart", run(1, 260, qint64(1) << 40)},
                    IdsCase{"dense_then_far", joined(run(1, 130, 1), run(qint64(1) << 35, 130, 1))},
                    // Not in order: a block's first ID need not be its smallest.
                    IdsCase{"descending", run(100000, 300, -3)},
                    IdsCase{"mixed_signs", {0, -5, 1000000, -1000000, qint64(1) << 50, 3}}),
    [](const testing::TestParamInfo<IdsCase>& info) { return std::string(info.param.name); });

TEST(RowIdsSize, NeighboursTakeAboutAByteEach) {
    RowIds ids;
    for (qint64 id = 1; id <= 1000000; ++id) ids.append(id);
    EXPECT_EQ(ids.at(999999), 1000000);
    // A plain list would take 8 MB.
    EXPECT_LT(ids.bytes(), size_t(1400000));
}

}  // namespace
}  // namespace tarnwick
