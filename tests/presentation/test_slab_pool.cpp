#include "presentation/slab_pool.h"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

class TestSlabPool : public QObject {
    Q_OBJECT

private slots:
    void objects_stay_apart_data();
    void objects_stay_apart();
    void empty_slabs_are_kept_then_released();
    void freed_places_are_taken_again_data();
    void freed_places_are_taken_again();
};

namespace {

constexpr std::size_t OBJECT_BYTES = 88;

// Marks each object with its own number over its whole size.
void mark(void* object, std::uint8_t number) { std::memset(object, number, OBJECT_BYTES); }

bool marked(const void* object, std::uint8_t number)
{
    const auto* bytes = static_cast<const std::uint8_t*>(object);
    return std::all_of(bytes, bytes + OBJECT_BYTES, [&](std::uint8_t b) { return b == number; });
}

}  // namespace

// Objects handed out together never overlap, whatever order they come back in, also
// across slabs and when freed places are handed out again.
void TestSlabPool::objects_stay_apart_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("order");
    const int two_slabs_and_a_bit = static_cast<int>(2 * SlabPool::SLAB_BYTES / OBJECT_BYTES + 100);
    for (const QString order : {"as taken", "reversed", "shuffled"}) {
        QTest::addRow("one, %s", qPrintable(order)) << 1 << order;
        QTest::addRow("three slabs, %s", qPrintable(order)) << two_slabs_and_a_bit << order;
    }
}

void TestSlabPool::objects_stay_apart()
{
    QFETCH(int, count);
    QFETCH(QString, order);
    SlabPool pool(OBJECT_BYTES, 8);
    std::vector<void*> objects;
    for (int i = 0; i < count; ++i) {
        objects.push_back(pool.take());
        QCOMPARE(reinterpret_cast<std::uintptr_t>(objects.back()) % 8, std::uintptr_t{0});
        mark(objects.back(), static_cast<std::uint8_t>(i));
    }
    QCOMPARE(std::set<void*>(objects.begin(), objects.end()).size(), objects.size());

    if (order == "reversed")
        std::reverse(objects.begin(), objects.end());
    else if (order == "shuffled")
        std::shuffle(objects.begin(), objects.end(), std::mt19937(7));
    // Every other object back, then as many new ones into the gaps.
    std::vector<void*> kept;
    std::vector<std::uint8_t> numbers;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i % 2) {
            pool.give_back(objects[i]);
        } else {
            kept.push_back(objects[i]);
            numbers.push_back(static_cast<const std::uint8_t*>(objects[i])[0]);
        }
    }
    for (std::size_t i = 0; i < objects.size() / 2; ++i) {
        kept.push_back(pool.take());
        numbers.push_back(static_cast<std::uint8_t>(200 + i % 50));
        mark(kept.back(), numbers.back());
    }
    QCOMPARE(std::set<void*>(kept.begin(), kept.end()).size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        QVERIFY2(marked(kept[i], numbers[i]), "an object was overwritten by another");
    for (void* object : kept)
        pool.give_back(object);
    QCOMPARE(pool.slabs_in_use(), std::size_t{0});
}

// A slab whose objects all came back waits for the next list, and goes on release.
void TestSlabPool::empty_slabs_are_kept_then_released()
{
    SlabPool pool(OBJECT_BYTES, 8);
    const int per_slab = static_cast<int>(pool.objects_per_slab());
    std::vector<void*> objects;
    for (int i = 0; i < 3 * per_slab; ++i)
        objects.push_back(pool.take());
    QCOMPARE(pool.slabs_in_use(), std::size_t{3});

    for (void* object : objects)
        pool.give_back(object);
    QCOMPARE(pool.slabs_in_use(), std::size_t{0});
    QCOMPARE(pool.spare_slabs(), std::size_t{3});

    // The next list takes the spare slabs rather than new ones.
    objects.clear();
    for (int i = 0; i < per_slab; ++i)
        objects.push_back(pool.take());
    QCOMPARE(pool.slabs_in_use(), std::size_t{1});
    QCOMPARE(pool.spare_slabs(), std::size_t{2});

    pool.release_spare();
    QCOMPARE(pool.spare_slabs(), std::size_t{0});
    QCOMPARE(pool.slabs_in_use(), std::size_t{1});
    for (void* object : objects)
        mark(object, 1);
    for (void* object : objects)
        pool.give_back(object);
    QCOMPARE(pool.spare_slabs(), std::size_t{1});
}

// Objects given back are handed out again before any new place: from a slab that was full
// and has room again, and from a slab that emptied before it was ever full.
void TestSlabPool::freed_places_are_taken_again_data()
{
    QTest::addColumn<int>("taken");        // -1: a slab's worth
    QTest::addColumn<int>("given_back");   // the last ones taken, newest first
    QTest::addColumn<int>("taken_again");
    QTest::newRow("a full slab gets one back") << -1 << 1 << 1;
    QTest::newRow("a full slab gets some back") << -1 << 3 << 3;
    QTest::newRow("a partly used slab empties") << 5 << 5 << 10;
    QTest::newRow("a slab used once empties") << 1 << 1 << 2;
}

void TestSlabPool::freed_places_are_taken_again()
{
    QFETCH(int, taken);
    QFETCH(int, given_back);
    QFETCH(int, taken_again);
    SlabPool pool(OBJECT_BYTES, 8);
    if (taken < 0)
        taken = static_cast<int>(pool.objects_per_slab());
    std::vector<void*> objects;
    for (int i = 0; i < taken; ++i)
        objects.push_back(pool.take());
    void* lowest_freed = objects[static_cast<std::size_t>(taken - given_back)];
    for (int i = 0; i < given_back; ++i) {
        pool.give_back(objects.back());
        objects.pop_back();
    }

    for (int i = 0; i < taken_again; ++i)
        objects.push_back(pool.take());
    QCOMPARE(objects[static_cast<std::size_t>(taken - given_back)], lowest_freed);
    QCOMPARE(std::set<void*>(objects.begin(), objects.end()).size(), objects.size());
    QCOMPARE(pool.slabs_in_use(), std::size_t{1});
    for (std::size_t i = 0; i < objects.size(); ++i)
        mark(objects[i], static_cast<std::uint8_t>(i));
    for (std::size_t i = 0; i < objects.size(); ++i)
        QVERIFY2(marked(objects[i], static_cast<std::uint8_t>(i)), "an object was overwritten by another");
    for (void* object : objects)
        pool.give_back(object);
    QCOMPARE(pool.slabs_in_use(), std::size_t{0});
}

QTEST_GUILESS_MAIN(TestSlabPool)
#include "test_slab_pool.moc"
