// Dynamic array and map types of the platform. ZELOmxArray counts its
// elements from 1, as the interface's lists do.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "ZELExport.h"
#include "ZELUnicodeString.h"

template <typename T>
class ZELOmxArray {
public:
    ZELOmxArray() = default;

    int Size() const { return static_cast<int>(_items.size()); }
    // iIndex from 1 to Size(); out-of-range access is a broken contract.
    T& GetR(int iIndex) { return _items.at(static_cast<size_t>(iIndex - 1)); }
    const T& GetR(int iIndex) const { return _items.at(static_cast<size_t>(iIndex - 1)); }

    void Append(const T& iItem) { _items.push_back(iItem); }
    void Append(const ZELOmxArray& iOther)
    {
        _items.insert(_items.end(), iOther._items.begin(), iOther._items.end());
    }
    void Copy(const ZELOmxArray& iOther) { _items = iOther._items; }
    void RemoveAll() { _items.clear(); }

    bool operator==(const ZELOmxArray& iOther) const { return _items == iOther._items; }

    typename std::vector<T>::const_iterator begin() const { return _items.begin(); }
    typename std::vector<T>::const_iterator end() const { return _items.end(); }

private:
    std::vector<T> _items;
};

// The int array is handed to the host by value, so its code is exported once.
extern template class ZEL_API ZELOmxArray<int>;

using ZELListValZELUnicodeString = ZELOmxArray<ZELUnicodeString>;

// Configuration number to a list of ints (body ids or section numbers).
class BodyIdMap {
public:
    // A key that is already present gets the new list: the latest extraction
    // of a configuration is the one a host asks about.
    void InsertItem(int iKey, const ZELOmxArray<int>& iValue) { _items[iKey] = iValue; }
    // The entry's list, or null when the key is absent.
    const ZELOmxArray<int>* LocateItem(int iKey) const
    {
        const auto found = _items.find(iKey);
        return found == _items.end() ? nullptr : &found->second;
    }
    void RemoveAll() { _items.clear(); }
    int Size() const { return static_cast<int>(_items.size()); }

private:
    std::unordered_map<int, ZELOmxArray<int>> _items;
};
