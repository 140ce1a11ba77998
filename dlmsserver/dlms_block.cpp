/*
 * Keeps child values in a list of owning pointers and joins their encodings. Both push methods
 * pass through one admission check, and both pop methods hand ownership back. The encoding and the
 * size walk the children in list order through their virtual methods, so nested blocks work at any
 * depth.
 */
#include "dlms_block.h"

#include <iterator>

bool dlms_Block::admit(dlms_Object* child) {
    // Null and the block itself are turned away without a delete; only a full block destroys the
    // child.
    if (child == nullptr || child == this) return false;
    if (count() >= maxChildren) {
        delete child;
        return false;
    }
    return true;
}

bool dlms_Block::push_back(dlms_Object* child) {
    if (!admit(child)) return false;
    children_.emplace_back(child);
    return true;
}

bool dlms_Block::push_front(dlms_Object* child) {
    if (!admit(child)) return false;
    children_.emplace_front(child);
    return true;
}

std::unique_ptr<dlms_Object> dlms_Block::pop_back() {
    if (children_.empty()) return nullptr;
    // The pointer is moved out first, because removing the node destroys whatever it still owns.
    std::unique_ptr<dlms_Object> child = std::move(children_.back());
    children_.pop_back();
    return child;
}

std::unique_ptr<dlms_Object> dlms_Block::pop_front() {
    if (children_.empty()) return nullptr;
    std::unique_ptr<dlms_Object> child = std::move(children_.front());
    children_.pop_front();
    return child;
}

const dlms_Object* dlms_Block::at(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    auto child = children_.begin();
    std::advance(child, index);
    return child->get();
}

dlms_bytes dlms_Block::toArray() const {
    dlms_bytes out;
    for (const auto& child : children_) {
        dlms_bytes encoded = child->toArray();
        out.add_back(encoded.getValue(), encoded.getSize());
    }
    return out;
}

int dlms_Block::getSize() const {
    int size = 0;
    for (const auto& child : children_) size += child->getSize();
    return size;
}

dlms_bytes dlms_Block::withHeader(dlms_types tag) const {
    // The qualified call skips virtual dispatch: a derived toArray() calls withHeader() and would
    // recurse without end.
    dlms_bytes out = dlms_Block::toArray();
    // The count goes in front first, then the tag before it, giving tag, count, children.
    out.add_front(static_cast<unsigned char>(count()));
    out.add_front(static_cast<unsigned char>(tag));
    return out;
}
