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
    using const_iterator = typename std::vector<T>::const_iterator;

    ZELOmxArray() = default;

    int Size() const;
    // iIndex from 1 to Size(); out-of-range access is a broken contract.
    T& GetR(int iIndex);
    const T& GetR(int iIndex) const;

    void Append(const T& iItem);
    void Append(const ZELOmxArray& iOther);
    void Copy(const ZELOmxArray& iOther);
    void RemoveAll();

    bool operator==(const ZELOmxArray& iOther) const;

    const_iterator begin() const;
    const_iterator end() const;

private:
    std::vector<T> _items;
};

// The members are defined outside the class, not inline: a DLL exports the
// members of an explicit instantiation only when they are not inline, and
// the int array's must leave the library (below).
template <typename T>
int ZELOmxArray<T>::Size() const
{
    return static_cast<int>(_items.size());
}
template <typename T>
T& ZELOmxArray<T>::GetR(int iIndex)
{
    return _items.at(static_cast<size_t>(iIndex - 1));
}
template <typename T>
const T& ZELOmxArray<T>::GetR(int iIndex) const
{
    return _items.at(static_cast<size_t>(iIndex - 1));
}
template <typename T>
void ZELOmxArray<T>::Append(const T& iItem)
{
    _items.push_back(iItem);
}
template <typename T>
void ZELOmxArray<T>::Append(const ZELOmxArray& iOther)
{
    _items.insert(_items.end(), iOther._items.begin(), iOther._items.end());
}
template <typename T>
void ZELOmxArray<T>::Copy(const ZELOmxArray& iOther)
{
    _items = iOther._items;
}
template <typename T>
void ZELOmxArray<T>::RemoveAll()
{
    _items.clear();
}
template <typename T>
bool ZELOmxArray<T>::operator==(const ZELOmxArray& iOther) const
{
    return _items == iOther._items;
}
template <typename T>
typename ZELOmxArray<T>::const_iterator ZELOmxArray<T>::begin() const
{
    return _items.begin();
}
template <typename T>
typename ZELOmxArray<T>::const_iterator ZELOmxArray<T>::end() const
{
    return _items.end();
}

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
