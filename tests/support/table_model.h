// The order a script table walks (and saves) its keys in, kept the plain
// way: the bucket hash (the key itself, or h = 2h + byte over a text), each
// bucket a list appended to, and a growth that pushes every entry, bucket by
// bucket and chain by chain, onto the front of its new bucket.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct TableModelKey {
    bool text = false;
    int32_t number = 0;
    std::string chars;
    bool operator==(const TableModelKey&) const = default;
};

class TableModel {
public:
    static TableModelKey Int(int32_t n) { return {false, n, {}}; }
    static TableModelKey Text(std::string s) { return {true, 0, std::move(s)}; }

    void Add(const TableModelKey& k) {
        if (Has(k)) return;
        buckets_[Hash(k) & (buckets_.size() - 1)].push_back(k);
        if (++count_ > 4 * buckets_.size() - 1) Grow();
    }
    void Remove(const TableModelKey& k) {
        auto& chain = buckets_[Hash(k) & (buckets_.size() - 1)];
        auto at = std::find(chain.begin(), chain.end(), k);
        if (at == chain.end()) return;
        chain.erase(at);
        --count_;
    }
    bool Has(const TableModelKey& k) const {
        const auto& chain = buckets_[Hash(k) & (buckets_.size() - 1)];
        return std::find(chain.begin(), chain.end(), k) != chain.end();
    }
    std::vector<TableModelKey> Order() const {
        std::vector<TableModelKey> out;
        for (const auto& chain : buckets_) out.insert(out.end(), chain.begin(), chain.end());
        return out;
    }
    size_t BucketCount() const { return buckets_.size(); }

private:
    static uint32_t Hash(const TableModelKey& k) {
        if (!k.text) return static_cast<uint32_t>(k.number);
        uint32_t h = 0;
        for (unsigned char c : k.chars) h = 2 * h + c;
        return h;
    }
    void Grow() {
        std::vector<std::vector<TableModelKey>> fresh(buckets_.size() * 2);
        for (const auto& chain : buckets_)
            for (const auto& k : chain) {
                auto& to = fresh[Hash(k) & (fresh.size() - 1)];
                to.insert(to.begin(), k);
            }
        buckets_ = std::move(fresh);
    }

    std::vector<std::vector<TableModelKey>> buckets_ = std::vector<std::vector<TableModelKey>>(4);
    size_t count_ = 0;
};
