#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/table.h"
#include "script/memory.h"
#include "script/tables.h"
#include "script/values.h"
#include "support/logcapture.h"
#include "support/story.h"
#include "support/table_model.h"

namespace {

class TablesTest : public testing::Test {
protected:
    void SetUp() override {
        SetStaticStrings(ctx.get(), std::string("\0abc\0"
                                                "0",
                                                7));
        SV_TableAlloc(&t);
    }
    void TearDown() override {
        SV_Release(&t);
        EXPECT_EQ(Qel_TableGetCount(ctx->tableTable), 0u);
        EXPECT_EQ(Qel_TableGetCount(ctx->stringTable), 0u);
        EXPECT_EQ(BookedBlocks(ctx.get()), 1);  // the static strings
    }
    static ScriptValue Int(int32_t n) {
        ScriptValue v{};
        SV_AssignInt(&v, n);
        return v;
    }
    static ScriptValue Static(uint32_t n) {
        ScriptValue v{};
        SV_AssignStaticString(&v, n);
        return v;
    }
    ScriptTestContext ctx;
    ScriptValue t{};
};

TEST_F(TablesTest, BucketsDoubleAtTheSixteenthEntry) {
    EXPECT_EQ(t.table->buckets, nullptr);
    for (int i = 1; i <= 15; ++i) {
        ScriptValue k = Int(i);
        ASSERT_EQ(SV_TableAdd(&t, &k, &k), 1);
    }
    EXPECT_EQ(t.table->bucketCount, 4u);
    ScriptValue k = Int(16);
    SV_TableAdd(&t, &k, &k);
    EXPECT_EQ(t.table->bucketCount, 8u);
    EXPECT_EQ(SV_TableSize(&t), 16u);
    for (int i = 1; i <= 16; ++i) {
        ScriptValue key = Int(i);
        ScriptValue* d = SV_TableFind(&t, &key);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->i, i);
    }
}

TEST_F(TablesTest, AddingAKeyTwiceReplacesItsData) {
    ScriptValue k = Int(5), one = Int(1), s{};
    SV_AssignString(&s, "second");
    SV_TableAdd(&t, &k, &one);
    SV_TableAdd(&t, &k, &s);
    SV_Release(&s);
    EXPECT_EQ(SV_TableSize(&t), 1u);
    EXPECT_STREQ(SV_GetString(SV_TableFind(&t, &k)), "second");
}

TEST_F(TablesTest, StringKeysMatchByTextAndNeverMatchIntegers) {
    ScriptValue st = Static(1), ds{}, zero = Int(0), zeroText = Static(5), d1 = Int(1), d2 = Int(2);
    SV_AssignString(&ds, "abc");
    SV_TableAdd(&t, &st, &d1);
    SV_TableAdd(&t, &ds, &d2);
    EXPECT_EQ(SV_TableSize(&t), 1u);
    EXPECT_EQ(SV_TableFind(&t, &st)->i, 2);
    SV_TableAdd(&t, &zero, &d1);
    SV_TableAdd(&t, &zeroText, &d2);
    EXPECT_EQ(SV_TableSize(&t), 3u);
    EXPECT_EQ(SV_TableFind(&t, &zero)->i, 1);
    EXPECT_EQ(SV_TableFind(&t, &zeroText)->i, 2);
    EXPECT_EQ(SV_TableExists(&t, &ds), 1);
    SV_Release(&ds);
}

// A text key is its C text, up to its first zero byte, whichever record or
// story string holds it.
TEST_F(TablesTest, TextKeysMatchByTheirCTextInAnyRecord) {
    // The bytes of `before`, a zero byte, then those of `after`.
    auto bytes = [](const char* before, const char* after) {
        std::string b = before;
        b += '\0';
        b += after;
        ScriptValue v{};
        SV_AssignBytes(&v, b.data(), static_cast<uint32_t>(b.size()));
        return v;
    };
    auto text = [](const char* s) {
        ScriptValue v{};
        SV_AssignString(&v, s);
        return v;
    };
    struct Case {
        const char* name;
        ScriptValue stored, asked;
        bool found;
    } cases[] = {
        {"two records of one text", text("key_12345678"), text("key_12345678"), true},
        {"a longer text", text("key_1"), text("key_10"), false},
        {"a text past its zero byte", bytes("ab", "cd"), text("ab"), true},
        {"and the other way", text("ab"), bytes("ab", "zz"), true},
        {"texts differing past eight bytes", text("key_123456789"), text("key_123456780"), false},
        {"a story string", Static(1), text("abc"), true},
        {"the empty text", bytes("", "x"), text(""), true},
    };
    for (Case& c : cases) {
        ScriptValue one = Int(1);
        ASSERT_EQ(SV_TableAdd(&t, &c.stored, &one), 1) << c.name;
        EXPECT_EQ(SV_TableFind(&t, &c.asked) != nullptr, c.found) << c.name;
        EXPECT_EQ(SV_TableRemove(&t, &c.asked), c.found ? 1 : 0) << c.name;
        SV_TableRemove(&t, &c.stored);
        EXPECT_EQ(SV_TableSize(&t), 0u) << c.name;
        SV_Release(&c.stored);
        SV_Release(&c.asked);
    }
}

TEST_F(TablesTest, StringHash) {
    ScriptValue ds{};
    SV_AssignString(&ds, "ab");
    EXPECT_EQ(SV_GetHashCode(&ds, 512), (2u * 'a' + 'b') & 511);
    SV_AssignString(&ds, "");
    EXPECT_EQ(SV_GetHashCode(&ds, 4), 0u);
    ScriptValue k = Int(-1);
    EXPECT_EQ(SV_GetHashCode(&k, 8), 7u);
    SV_Release(&ds);
}

TEST_F(TablesTest, FreshKeys) {
    ScriptValue d = Int(0);
    EXPECT_EQ(SV_TableNew(&t, &d), 2);
    EXPECT_EQ(SV_TableNew(&t, &d), 3);
    ScriptValue u{};
    SV_TableAlloc(&u);
    ScriptValue k2 = Int(2), k3 = Int(3);
    SV_TableAdd(&u, &k2, &d);
    SV_TableAdd(&u, &k3, &d);
    EXPECT_EQ(SV_TableNew(&u, &d), 4);
    u.table->nextKey = 2147483646;
    EXPECT_EQ(SV_TableNew(&u, &d), 1);
    SV_Release(&u);
}

TEST_F(TablesTest, RemoveAndAbsentKeys) {
    ScriptValue k = Int(1), absent = Int(2), s{};
    SV_AssignString(&s, "data");
    LogCapture capture;
    EXPECT_EQ(SV_TableRemove(&t, &k), 0);
    EXPECT_NE(capture.Take().find("SV_TableRemove() Table has no HashLists!"), std::string::npos);
    SV_TableAdd(&t, &k, &s);
    SV_Release(&s);
    capture.Take();
    EXPECT_EQ(SV_TableRemove(&t, &absent), 0);
    std::string log = capture.Take();
    EXPECT_NE(log.find("SV_TableRemove() Noncritical; Couldn't find key in table!\n"), std::string::npos);
    EXPECT_EQ(log.find("====="), std::string::npos);  // a plain debug line
    EXPECT_EQ(SV_TableRemove(&t, &k), 1);
    EXPECT_EQ(SV_TableSize(&t), 0u);
    EXPECT_EQ(Qel_TableGetCount(ctx->stringTable), 0u);
    EXPECT_NE(t.table->buckets, nullptr);  // the buckets stay
}

TEST_F(TablesTest, Iteration) {
    for (int i = 1; i <= 3; ++i) {
        ScriptValue k = Int(i * 4);  // all in one bucket
        SV_TableAdd(&t, &k, &k);
    }
    std::set<int32_t> seen;
    for (ScriptValue* k = SV_TableNextKey(nullptr, &t); k; k = SV_TableNextKey(k, &t)) {
        seen.insert(k->i);
        EXPECT_EQ(SV_TableEntryData(k)->i, k->i);
        ASSERT_LE(seen.size(), 3u);
    }
    EXPECT_EQ(seen, (std::set<int32_t>{4, 8, 12}));
    ScriptValue absent = Int(99);
    EXPECT_EQ(SV_TableNextKey(&absent, &t), SV_TableNextKey(nullptr, &t));
    ScriptValue n{};
    EXPECT_EQ(SV_TableNextKey(nullptr, &n), nullptr);
}

void AddKey(ScriptValue* t, int32_t key) {
    ScriptValue k{};
    SV_AssignInt(&k, key);
    SV_TableAdd(t, &k, &k);
}

void RemoveKey(ScriptValue* t, int32_t key) {
    ScriptValue k{};
    SV_AssignInt(&k, key);
    SV_TableRemove(t, &k);
}

// The key after k in bucket and chain order, read off the buckets: what a
// walk must answer whatever it remembers between steps.
int32_t NextByBuckets(const SV_TableRec* t, const ScriptValue* k) {
    uint32_t from = 0;
    if (k) {
        for (uint32_t b = 0; b < t->bucketCount; ++b)
            for (const SV_TableEntry* e = t->buckets[b]; e; e = e->next)
                if (e->cell[0].tag == k->tag && e->cell[0].i == k->i) {
                    if (e->next) return e->next->cell[0].i;
                    from = b + 1;
                }
    }
    for (uint32_t b = from; b < t->bucketCount; ++b)
        if (t->buckets[b]) return t->buckets[b]->cell[0].i;
    return -1;
}

// Walks keys 1..n (n > 15, so some chains are long) step by step, handing
// back a copy of each key; before each step a case may change the table.
// Every answer must be the one the buckets give at that moment.
TEST_F(TablesTest, AWalkThatChangesTheTableFollowsTheBucketOrder) {
    struct Case {
        const char* name;
        int32_t n;
        // Runs before the i-th step, which starts from key `at`.
        void (*change)(ScriptValue* t, int32_t at, int i);
    };
    const Case cases[] = {
        {"unchanged", 40, [](ScriptValue*, int32_t, int) {}},
        {"the key just answered goes", 40,
         [](ScriptValue* t, int32_t at, int i) {
             if (i == 5) RemoveKey(t, at);
         }},
        {"the key just answered goes and comes back", 40,
         [](ScriptValue* t, int32_t at, int i) {
             if (i == 5) {
                 RemoveKey(t, at);
                 AddKey(t, at);
             }
         }},
        // Keys k and k + 16 share a chain (16 buckets): the key goes from
        // before the walk's place and comes back after it.
        {"a key before it on its chain goes and comes back", 40,
         [](ScriptValue* t, int32_t at, int i) {
             if (i % 4 == 0 && at > 16) {
                 RemoveKey(t, at - 16);
                 AddKey(t, at - 16);
             }
         }},
        {"keys ahead go", 40,
         [](ScriptValue* t, int32_t, int i) {
             if (i == 3) {
                 for (int32_t k = 1; k <= 40; k += 3) RemoveKey(t, k);
             }
         }},
        {"inserts regrow the buckets", 12,
         [](ScriptValue* t, int32_t, int i) {
             if (i == 2) {
                 for (int32_t k = 100; k < 140; ++k) AddKey(t, k);
             }
         }},
    };
    // Walked twice before, the table steps through its walk array.
    for (const Case& c : cases)
        for (int walkedBefore : {0, 2}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(walkedBefore);
            ScriptValue tv{};
            SV_TableAlloc(&tv);
            for (int32_t k = 1; k <= c.n; ++k) AddKey(&tv, k);
            for (int w = 0; w < walkedBefore; ++w)
                for (const ScriptValue* k = SV_TableNextKey(nullptr, &tv); k; k = SV_TableNextKey(k, &tv)) {}
            EXPECT_EQ(tv.table->walkValid, walkedBefore ? 1u : 0u);
            ScriptValue at{};
            const ScriptValue* k = SV_TableNextKey(nullptr, &tv);
            ASSERT_NE(k, nullptr);
            for (int i = 0; k && i < 1000; ++i) {
                at = *k;
                c.change(&tv, at.i, i);
                const int32_t expected = NextByBuckets(tv.table, &at);
                k = SV_TableNextKey(&at, &tv);
                EXPECT_EQ(k ? k->i : -1, expected) << "step " << i << " from key " << at.i;
            }
            EXPECT_EQ(k, nullptr);
            SV_Release(&tv);
        }
}

// The interpreter's inline lookups remember the entry they found last (a
// story writes back the key it has just read): every answer must still be
// the entry present at that moment.
TEST_F(TablesTest, InlineLookupsAnswerTheEntryPresentNow) {
    ScriptValue a{}, b{};
    SV_AssignString(&a, "name");
    SV_AssignString(&b, "name");  // the same text in a record of its own
    ScriptValue one = Int(1), two = Int(2), five = Int(5);
    SV_TableAdd(&t, &one, &one);
    SV_TableAdd(&t, &five, &two);  // 1 and 5 share a bucket
    SV_TableAdd(&t, &a, &one);
    SV_TableRec* r = t.table;
    for (int again = 0; again < 2; ++again) {
        ASSERT_NE(SV_TableFindInt(r, 5), nullptr);
        EXPECT_EQ(SV_TableFindInt(r, 5)->i, 2);
    }
    EXPECT_EQ(SV_TableFindInt(r, 1)->i, 1);
    EXPECT_EQ(SV_TableFindInt(r, 9), nullptr);
    SV_TableFindInt(r, 5);
    SV_TableRemove(&t, &five);
    EXPECT_EQ(SV_TableFindInt(r, 5), nullptr);
    SV_TableAdd(&t, &five, &five);
    ASSERT_NE(SV_TableFindInt(r, 5), nullptr);
    EXPECT_EQ(SV_TableFindInt(r, 5)->i, 5);

    for (int again = 0; again < 2; ++again) {
        ASSERT_NE(SV_TableFindDString(r, &a), nullptr);
        EXPECT_EQ(SV_TableFindDString(r, &a)->i, 1);
    }
    EXPECT_EQ(SV_TableFindDString(r, &b), SV_TableFindDString(r, &a));  // the same text
    SV_TableRemove(&t, &a);
    EXPECT_EQ(SV_TableFindDString(r, &a), nullptr);
    EXPECT_EQ(SV_TableFindDString(r, &b), nullptr);
    SV_TableAdd(&t, &b, &two);
    ASSERT_NE(SV_TableFindDString(r, &b), nullptr);
    EXPECT_EQ(SV_TableFindDString(r, &b)->i, 2);
    ASSERT_NE(SV_TableFindDString(r, &a), nullptr);
    EXPECT_EQ(SV_TableFindDString(r, &a)->i, 2);

    // Lookups between the steps of a walk leave the walk's answers alone.
    std::set<int32_t> seen;
    ScriptValue at{};
    for (const ScriptValue* k = SV_TableNextKey(nullptr, &t); k && seen.size() < 10; k = SV_TableNextKey(&at, &t)) {
        at = *k;
        if (at.tag == VARTYPE_INTEGER) seen.insert(at.i);
        else seen.insert(-1);
        SV_TableFindInt(r, 1);
        SV_TableFindInt(r, 5);
    }
    EXPECT_EQ(seen, (std::set<int32_t>{-1, 1, 5}));
    SV_Release(&a);
    SV_Release(&b);
}

// Small INTEGER keys are answered from the table's slots once it has grown:
// after every change each key must be found exactly when it is present,
// through every lookup, and a walk must keep the bucket order.
TEST_F(TablesTest, SlotsOfSmallKeysAnswerAsTheChainsDo) {
    struct Step {
        const char* name;
        void (*change)(ScriptValue* t);
    };
    const Step steps[] = {
        {"keys 0..299, a negative and a far key",
         [](ScriptValue* t) {
             for (int32_t k = 0; k < 300; ++k) AddKey(t, k);
             AddKey(t, -3);
             AddKey(t, 100000);
         }},
        {"every third key goes",
         [](ScriptValue* t) {
             for (int32_t k = 0; k < 300; k += 3) RemoveKey(t, k);
         }},
        {"some come back, keys past the slots join",
         [](ScriptValue* t) {
             for (int32_t k = 0; k < 60; k += 3) AddKey(t, k);
             for (int32_t k = 300; k < 340; ++k) AddKey(t, k);
         }},
        {"the buckets grow again",
         [](ScriptValue* t) {
             for (int32_t k = 340; k < 1200; ++k) AddKey(t, k);
         }},
        {"all go",
         [](ScriptValue* t) {
             for (int32_t k = -3; k < 1200; ++k) RemoveKey(t, k);
             RemoveKey(t, 100000);
         }},
        {"and come back",
         [](ScriptValue* t) {
             for (int32_t k = 0; k < 20; ++k) AddKey(t, k);
         }},
    };
    std::set<int32_t> present;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(&t);
        SV_TableRec* r = t.table;
        EXPECT_GT(r->slotCount, 0u);  // kept while the table lives
        present.clear();
        for (const ScriptValue* k = SV_TableNextKey(nullptr, &t); k; k = SV_TableNextKey(k, &t)) {
            ASSERT_TRUE(present.insert(k->i).second) << "key " << k->i << " answered twice";
            EXPECT_EQ(SV_TableNextKey(k, &t) ? SV_TableNextKey(k, &t)->i : -1, NextByBuckets(r, k));
        }
        EXPECT_EQ(present.size(), SV_TableSize(&t));
        for (int32_t k :
             {-3, -1, 0, 1, 2, 3, 59, 60, 150, 255, 256, 299, 300, 339, 511, 512, 1023, 1024, 1199, 100000}) {
            const bool has = present.count(k) != 0;
            ScriptValue key = Int(k);
            ScriptValue* found = SV_TableFindInt(r, k);
            EXPECT_EQ(found != nullptr, has) << "key " << k;
            EXPECT_EQ(SV_TableFind(&t, &key), found) << "key " << k;
            EXPECT_EQ(SV_TableExists(&t, &key), has ? 1 : 0) << "key " << k;
            if (found) {
                EXPECT_EQ(found->i, k);
            }
        }
    }
    // Freed with the table: the books must balance (checked as it ends).
}

// A cell of a model key: a DSTRING in a record of its own, or an INTEGER.
ScriptValue ModelCell(const TableModelKey& k) {
    ScriptValue v{};
    if (k.text) SV_AssignString(&v, k.chars.c_str());
    else SV_AssignInt(&v, k.number);
    return v;
}

TableModelKey ModelKeyOf(const ScriptValue* v) {
    if (v->tag == VARTYPE_INTEGER) return TableModel::Int(v->i);
    return TableModel::Text(SV_GetString(v));
}

// Text keys that differ only in their last digits share a few hundred bucket
// hash values, so their chains grow long. Through growth, removals and
// keys coming back, every key must be found exactly while present, by a
// record of its own and by every lookup the interpreter makes, and the
// table must walk them in the order the bucket hash gives.
TEST_F(TablesTest, TextKeysAreFoundAndWalkInTheOrderOfTheBucketHash) {
    TableModel model;
    std::map<std::string, int32_t> data;  // by "t:" text or "i:" number
    auto name = [](const TableModelKey& k) { return k.text ? "t:" + k.chars : "i:" + std::to_string(k.number); };
    auto add = [&](const TableModelKey& k, int32_t d) {
        ScriptValue key = ModelCell(k), value = Int(d);
        ASSERT_EQ(SV_TableAdd(&t, &key, &value), 1);
        SV_Release(&key);
        model.Add(k);
        data[name(k)] = d;
    };
    auto remove = [&](const TableModelKey& k) {
        ScriptValue key = ModelCell(k);
        EXPECT_EQ(SV_TableRemove(&t, &key), model.Has(k) ? 1 : 0);
        SV_Release(&key);
        model.Remove(k);
        data.erase(name(k));
    };
    auto text = [](int i) { return TableModel::Text("key_" + std::to_string(i)); };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"3,000 text keys",
         [&] {
             for (int i = 1; i <= 3000; ++i) add(text(i), i);
         }},
        {"integer keys among them, dense and spread",
         [&] {
             for (int i = 0; i < 100; ++i) add(TableModel::Int(i), -i);
             for (int i = 1; i < 40; ++i) add(TableModel::Int(i * 1024), i);
         }},
        {"every third text key and half the integers go",
         [&] {
             for (int i = 1; i <= 3000; i += 3) remove(text(i));
             for (int i = 50; i < 100; ++i) remove(TableModel::Int(i));
             remove(text(99999));  // absent
         }},
        {"some come back, new ones join, some data is replaced",
         [&] {
             for (int i = 1; i <= 600; i += 3) add(text(i), 7 * i);
             for (int i = 3001; i <= 4500; ++i) add(text(i), i);
             for (int i = 2; i <= 300; i += 3) add(text(i), -7 * i);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        std::vector<TableModelKey> walked;
        for (const ScriptValue* k = SV_TableNextKey(nullptr, &t); k && walked.size() <= data.size();
             k = SV_TableNextKey(k, &t))
            walked.push_back(ModelKeyOf(k));
        EXPECT_TRUE(walked == model.Order()) << "the walk leaves the bucket hash's order";
        EXPECT_EQ(SV_TableSize(&t), data.size());
        EXPECT_EQ(t.table->bucketCount, model.BucketCount());
        for (int i = 0; i <= 4600; i += (i < 200 ? 1 : 7)) {
            for (const TableModelKey& k : {text(i), TableModel::Int(i), TableModel::Int(i * 1024)}) {
                ScriptValue key = ModelCell(k);
                auto present = data.find(name(k));
                ScriptValue* found = SV_TableFind(&t, &key);
                ScriptValue* inline_ = k.text ? SV_TableFindDString(t.table, &key) : SV_TableFindInt(t.table, k.number);
                EXPECT_EQ(found, inline_) << name(k);
                EXPECT_EQ(found != nullptr, present != data.end()) << name(k);
                if (found && present != data.end()) {
                    EXPECT_EQ(found->i, present->second) << name(k);
                }
                SV_Release(&key);
            }
        }
    }
}

// A table walked again and again keeps its walk array through a few adds
// and removals between walks (the entries after each change move along):
// every walk, stepping on from a copy of the key it answered as a story
// does, must give the bucket hash's order, across growth and across a run of
// changes too long to patch.
TEST_F(TablesTest, TheWalkArrayFollowsChangesBetweenWalks) {
    TableModel model;
    std::vector<TableModelKey> live;
    auto has = [&](const TableModelKey& k) { return std::find(live.begin(), live.end(), k) != live.end(); };
    auto add = [&](const TableModelKey& k) {
        ScriptValue key = ModelCell(k), value = Int(7);
        ASSERT_EQ(SV_TableAdd(&t, &key, &value), 1);
        SV_Release(&key);
        model.Add(k);
        if (!has(k)) live.push_back(k);
    };
    auto remove = [&](size_t at) {
        ScriptValue key = ModelCell(live[at]);
        EXPECT_EQ(SV_TableRemove(&t, &key), 1);
        SV_Release(&key);
        model.Remove(live[at]);
        live.erase(live.begin() + static_cast<ptrdiff_t>(at));
    };
    auto walk = [&] {
        std::vector<TableModelKey> out;
        ScriptValue at{};
        for (const ScriptValue* k = SV_TableNextKey(nullptr, &t); k && out.size() <= live.size();
             k = SV_TableNextKey(&at, &t)) {
            at.tag = k->tag;
            at.bits = k->bits;
            out.push_back(ModelKeyOf(k));
        }
        return out;
    };
    for (int i = 0; i < 60; ++i) add(i % 3 ? TableModel::Int(i * 5) : TableModel::Text("key_" + std::to_string(i)));
    ASSERT_TRUE(walk() == model.Order());
    ASSERT_TRUE(walk() == model.Order());
    ASSERT_EQ(t.table->walkValid, 1u);
    uint64_t x = 0x2545F4914F6CDD1Dull;
    int patched = 0;
    for (int step = 0; step < 400; ++step) {
        const int changes = step % 50 == 49 ? 1500 : 1 + static_cast<int>(x % 3);
        for (int c = 0; c < changes; ++c) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            const uint32_t n = static_cast<uint32_t>(x >> 20) % 3000;
            if (x % 2 == 0 && !live.empty()) remove(static_cast<size_t>(x >> 33) % live.size());
            else if (x % 3 == 0) add(TableModel::Text("key_" + std::to_string(n)));
            else add(TableModel::Int(static_cast<int32_t>(n) - 100));
        }
        // A removal's hole in the array is closed when the walk begins.
        const bool patchedBefore = t.table->walkValid != 0 || t.table->walkHole != 0;
        const uint32_t bucketsBefore = t.table->bucketCount;
        ASSERT_TRUE(walk() == model.Order()) << "step " << step;
        if (patchedBefore && changes < 4 && bucketsBefore == t.table->bucketCount) ++patched;
        ASSERT_TRUE(walk() == model.Order()) << "step " << step;
    }
    EXPECT_GT(patched, 200);  // most walks read a patched array
}

TEST_F(TablesTest, KeysThatCouldNeverBeFoundAreRefused) {
    ScriptValue f{}, d = Int(1);
    SV_AssignFloat(&f, 1.5);
    LogCapture capture;
    EXPECT_EQ(SV_TableAdd(&t, &f, &d), 0);
    EXPECT_NE(capture.Take().find("Key is neither an integer nor a string!"), std::string::npos);
    EXPECT_EQ(SV_TableSize(&t), 0u);
    ScriptValue obj{};
    SV_AssignObject(&obj, nullptr);
    capture.Take();
    EXPECT_EQ(SV_TableAdd(&t, &obj, &d), 0);
    capture.Take();
    // Looking such keys up answers nothing without a message.
    capture.Take();
    EXPECT_EQ(SV_TableFind(&t, &f), nullptr);
    EXPECT_EQ(SV_TableExists(&t, &f), 0);
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(TablesTest, MessagesForNonTables) {
    ScriptValue n = Int(3), k = Int(1), nt{};
    nt.tag = VARTYPE_TABLE;  // a null table record
    LogCapture capture;
    EXPECT_EQ(SV_TableAdd(&n, &k, &k), 0);
    EXPECT_EQ(SV_TableAdd(&nt, &k, &k), 0);
    EXPECT_EQ(SV_TableNew(&n, &k), 0);
    EXPECT_EQ(SV_TableNew(&nt, &k), 0);
    EXPECT_EQ(SV_TableFind(&n, &k), nullptr);
    EXPECT_EQ(SV_TableExists(&n, &k), 0);
    EXPECT_EQ(SV_TableRemove(&n, &k), 0);
    EXPECT_EQ(SV_TableFind(&nt, &k), nullptr);
    std::string log = capture.Take();
    for (const char* line : {
             " 3.SV_TableAdd(1,1) Trying to add new value to nonexisting table!\n",
             " [].SV_TableAdd(1,1) Trying to add new value to unallocated table!\n",
             " 3.SV_TableNew(1) Trying to add new value to nonexisting table!\n",
             " [].SV_TableNew(1) Trying to add new value to unallocated table!\n",
             " 3.SV_TableFind(1) Trying to find value in nonexisting table!\n",
             " 3.SV_TableExists(1) Trying to check in nonexisting table!\n",
             " 3.SV_TableRemove(1) Trying to remove entry from nonexisting table!\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(SV_TableSize(&n), 0u);
}

TEST_F(TablesTest, FreeingReleasesKeysAndData) {
    ScriptValue u{}, k{}, d{};
    SV_TableAlloc(&u);
    SV_AssignString(&k, "key");
    SV_AssignString(&d, "data");
    SV_TableAdd(&u, &k, &d);
    SV_Release(&k);
    SV_Release(&d);
    EXPECT_EQ(Qel_TableGetCount(ctx->stringTable), 2u);
    SV_Release(&u);
    EXPECT_EQ(Qel_TableGetCount(ctx->stringTable), 0u);
    EXPECT_EQ(ctx->memBlocks[SE_MEMCAT_TABLE_ENTRY], 0);
}

}  // namespace
