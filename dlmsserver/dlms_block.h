#pragma once

// An ordered list of values that encodes as their encodings one after the
// other, without a header; dlms_Array and dlms_Struct add theirs. A block owns
// its children.

#include <list>
#include <memory>

#include "dlms_object.h"

class dlms_Block : public dlms_Object {
public:
    // The count goes on the wire as one byte.
    static constexpr int maxChildren = 255;

    // The block takes the child; null is ignored. A full block destroys the
    // child and answers false, so a count never wraps on the wire.
    bool push_back(dlms_Object* child);
    bool push_front(dlms_Object* child);
    // The caller takes the child; null when the block is empty.
    std::unique_ptr<dlms_Object> pop_back();
    std::unique_ptr<dlms_Object> pop_front();

    bool isEmpty() const { return children_.empty(); }
    // The child at index, still owned by the block; null past the end.
    const dlms_Object* at(int index) const;
    virtual int count() const { return static_cast<int>(children_.size()); }

    dlms_bytes toArray() const override;
    int getSize() const override;
    bool is(dlms_types) const override { return false; }

protected:
    // tag, count, then the children.
    dlms_bytes withHeader(dlms_types tag) const;

private:
    bool admit(dlms_Object* child);

    std::list<std::unique_ptr<dlms_Object>> children_;
};
