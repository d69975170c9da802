// A handle on one Accessibility element of another application (or the system-wide element).
// Handles are cheap to copy and may be used from any thread; what they point at belongs to the
// backend that made them. Two handles compare equal when they address the same element, even
// when the backend made them separately (two reads of the same focused element):
//
//   AXElement a = *ax.copyAttributeValue(app, u"AXFocusedUIElement"_s)->element();
//   AXElement b = *ax.copyAttributeValue(app, u"AXFocusedUIElement"_s)->element();
//   Q_ASSERT(a == b && a.identity() == b.identity());
//
// identity() stands in for the original platform's CFHash of the element: a signed 64-bit
// number, equal for equal elements, computed without any call to the other application and
// never failing. A default-constructed handle is the empty handle (no element).
#pragma once

#include <cstdint>
#include <memory>

namespace dz {

// What a backend keeps behind a handle.
class AXElementRef {
public:
    virtual ~AXElementRef() = default;
    [[nodiscard]] virtual std::int64_t identity() const = 0;
    // Whether `other` addresses the same element; references of another backend never do.
    [[nodiscard]] virtual bool isSameElement(const AXElementRef &other) const = 0;
};

class AXElement {
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<const AXElementRef> ref) : m_ref(std::move(ref)) {}

    [[nodiscard]] bool isEmpty() const { return !m_ref; }
    explicit operator bool() const { return bool(m_ref); }

    // 0 for the empty handle.
    [[nodiscard]] std::int64_t identity() const { return m_ref ? m_ref->identity() : 0; }

    [[nodiscard]] const AXElementRef *ref() const { return m_ref.get(); }
    template <typename T>
    [[nodiscard]] const T *refAs() const {
        return dynamic_cast<const T *>(m_ref.get());
    }

    friend bool operator==(const AXElement &a, const AXElement &b) {
        if (!a.m_ref || !b.m_ref) {
            return !a.m_ref && !b.m_ref;
        }
        return a.m_ref == b.m_ref || a.m_ref->isSameElement(*b.m_ref);
    }

private:
    std::shared_ptr<const AXElementRef> m_ref;
};

} // namespace dz
