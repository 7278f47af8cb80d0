/*
 * Walks the register table and builds a JSON array with one object per register, followed directly
 * by one object for each of its fields.
 */
#include "api/endpoint_names.h"

#include "model/register_class.h"
#include "model/register_table.h"

namespace endpoint {

namespace {

const char* access(bool writable)
{
    return writable ? "read-write" : "read-only";
}

} // namespace

json::Value namesJson()
{
    json::Value list = json::Value::array();
    for (const regtable::RegisterRow& row : regtable::rows()) {
        const std::string reg = RegisterClass::valueName(row.reg).toStdString();
        json::Value r = json::Value::object();
        r.insert("name", reg);
        r.insert("kind", "register");
        r.insert("width", 8);
        r.insert("access", access(row.writable()));
        list.append(std::move(r));
        // A register without fields has equal begin and end pointers and adds only its own entry.
        for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f) {
            const std::string field = RegisterClass::valueName(f->field).toStdString();
            json::Value e = json::Value::object();
            // The dotted name is put together from the same two strings given separately below, so
            // a client need not split it.
            e.insert("name", reg + "." + field);
            e.insert("kind", "field");
            e.insert("register", reg);
            e.insert("field", field);
            e.insert("shift", f->shift);
            e.insert("width", f->width);
            // The chip's outputs and its interrupt flags are set by the chip:
            // a client reads them and never sets them.
            e.insert("access", access(row.writable() && f->kind == regtable::FieldKind::Setting));
            list.append(std::move(e));
        }
    }
    return list;
}

} // namespace endpoint
