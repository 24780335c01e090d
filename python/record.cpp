// Scan records as Python objects: the JSON object's values converted one by one, and the
// Record class that holds them.
#include "record.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/record_fields.hpp"

namespace ombrel::python {

namespace py = pybind11;

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* PATH_FIELD = "path";
constexpr const char* FORMAT_FIELD = "format";

// Paths are bytes, decoded as os.fsdecode does (surrogate escapes for bytes that are not
// UTF-8, so the name opens the same file). Other strings are UTF-8, with U+FFFD for a bad
// byte as in the JSON Lines form.
py::str python_string(const std::string& s, bool is_path) {
  const auto n = static_cast<Py_ssize_t>(s.size());
  PyObject* o = is_path ? PyUnicode_DecodeFSDefaultAndSize(s.data(), n)
                        : PyUnicode_DecodeUTF8(s.data(), n, "replace");
  if (o == nullptr) throw py::error_already_set();
  // Both decoders return a new reference, so it is stolen; borrowing it would add a second count
  // and leak the string.
  return py::reinterpret_steal<py::str>(o);
}

// Recursion passes false for the elements of arrays and objects, so a nested string is decoded as
// UTF-8 even under a key named path.
py::object python_value(const Json& v, bool is_path) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return py::bool_(v.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(v.get<std::int64_t>());
    // Unsigned values have their own case because those above 2^63 - 1, such as
    // 18446744073709551615, would turn negative if read as int64.
    case Json::value_t::number_unsigned:
      return py::int_(v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py::float_(v.get<double>());
    case Json::value_t::string:
      return python_string(v.get_ref<const std::string&>(), is_path);
    case Json::value_t::array: {
      py::list list;
      for (const Json& e : v) list.append(python_value(e, false));
      return list;
    }
    case Json::value_t::object: {
      py::dict dict;
      for (const auto& [key, e] : v.items())
        dict[python_string(key, false)] = python_value(e, false);
      return dict;
    }
    case Json::value_t::binary:
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return py::none();
}

// The copy is shallow: adding or removing keys in it leaves the record alone, but a nested list or
// dict is the same object in both.
py::dict copy_of(const py::dict& fields) {
  PyObject* copy = PyDict_Copy(fields.ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(copy);
}

// The names of a record's fields, in order, as interned Python strings: the columns of the
// scanner's CSV form, the one fixed list of fields (a JSON Lines record holds those that apply).
// `slots` gives each row of the field table the index of its name among them, or NO_SLOT.
constexpr std::size_t NO_SLOT = SIZE_MAX;

struct FieldNames {
  std::vector<std::string> names;
  std::vector<std::size_t> slots;
  std::size_t path_slot = NO_SLOT;
  std::size_t format_slot = NO_SLOT;
  py::tuple keys;
  // Every key with the value None: a record's dict starts as a copy of it, which takes its
  // whole table at once instead of growing it key by key (the larger part of a record's
  // cost, with the GIL held).
  py::dict all_none;
};

FieldNames field_names(bool history) {
  FieldNames f;
  const std::string header = csv_header(RecordColumns{history});
  std::string_view rest(header.data(), header.size() - 1);  // without the line feed
  for (;;) {
    const std::size_t comma = rest.find(',');
    f.names.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const auto slot_of = [&f](std::string_view name) {
    const auto at = std::find(f.names.begin(), f.names.end(), name);
    return at == f.names.end() ? NO_SLOT : static_cast<std::size_t>(at - f.names.begin());
  };
  for (const RecordField& row : record_fields()) f.slots.push_back(slot_of(row.name));
  f.path_slot = slot_of(PATH_FIELD);
  f.format_slot = slot_of(FORMAT_FIELD);
  f.keys = py::tuple(f.names.size());
  for (std::size_t i = 0; i < f.names.size(); ++i) {
    PyObject* key = PyUnicode_InternFromString(f.names[i].c_str());
    if (key == nullptr) throw py::error_already_set();
    PyTuple_SET_ITEM(f.keys.ptr(), static_cast<Py_ssize_t>(i), key);
    if (PyDict_SetItem(f.all_none.ptr(), key, Py_None) != 0) throw py::error_already_set();
  }
  return f;
}

// Made when the module is imported, kept until the interpreter ends.
const FieldNames& names_of(bool history) {
  static const FieldNames* plain = new FieldNames(field_names(false));
  static const FieldNames* with_history = new FieldNames(field_names(true));
  return history ? *with_history : *plain;
}

}  // namespace

py::tuple record_field_names(bool history) {
  return names_of(history).keys;
}

RecordValues record_values(const ScanRecord& r, bool history, bool with_file) {
  // Both tables were made at import (the module's FIELDS and HISTORY_FIELDS), so without the
  // GIL this reads them and touches no Python object.
  const FieldNames& f = names_of(history);
  const FileRecord file = file_record_of(r);
  // The rows of the field table the record has, each into its name's slot: the values of
  // the JSON object (where a later row of a name replaces an earlier one), without the
  // object's own keys.
  RecordValues out;
  out.values.resize(f.names.size());
  const RecordFieldTable rows = record_fields();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t slot = f.slots[i];
    if (slot == NO_SLOT || !rows[i].present(file)) continue;
    if (!with_file && (slot == f.path_slot || slot == f.format_slot)) continue;
    out.values[slot] = rows[i].value(file);
  }
  out.line = record_line(r);
  return out;
}

Record python_record(const RecordValues& values, bool history) {
  const FieldNames& f = names_of(history);
  Record record{copy_of(f.all_none), {}};
  for (std::size_t i = 0; i < f.names.size(); ++i) {
    if (values.values[i].is_null()) continue;
    const py::object value = python_value(values.values[i], i == f.path_slot);
    PyObject* key = PyTuple_GET_ITEM(f.keys.ptr(), static_cast<Py_ssize_t>(i));
    if (PyDict_SetItem(record.fields.ptr(), key, value.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  record.line = python_string(values.line, false);
  return record;
}

namespace {

py::object field(const Record& r, const py::str& name) {
  PyObject* value = PyDict_GetItemWithError(r.fields.ptr(), name.ptr());
  if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  const auto n = name.cast<std::string>();
  std::string message = "Record has no field '" + n + "'";
  const std::vector<std::string>& history_names = names_of(true).names;
  if (std::find(history_names.begin(), history_names.end(), n) != history_names.end()) {
    message += " (the history's fields come with history=True)";
  }
  throw py::attribute_error(message);
}

std::string record_repr(const Record& r) {
  std::string text = "Record(";
  bool first = true;
  for (const auto& [key, value] : r.fields) {
    // The separator goes before every field but the first: fields a = 1 and b = "x" give
    // Record(a=1, b='x').
    if (!first) text += ", ";
    first = false;
    text += py::str(key).cast<std::string>() + "=" + py::repr(value).cast<std::string>();
  }
  return text + ")";
}

}  // namespace

void add_record_class(py::module_& module, const char* fields_doc) {
  // Of metaclass `type`, as a class written in Python is (pybind11's own adds nothing used
  // here). Records come from the module's functions, or from fields and a line.
  py::class_<Record>(module, "Record", py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)),
                     fields_doc)
      .def(py::init([](const py::dict& fields, const py::str& line) {
             return Record{copy_of(fields), line};
           }),
           py::arg("fields"), py::arg("line"))
      .def_property_readonly(
          "line", [](const Record& r) { return r.line; },
          "The verdict line ombrel-detect prints for the image, without its line feed (the "
          "failure line for an error record).")
      .def(
          "as_dict", [](const Record& r) { return copy_of(r.fields); },
          "The fields as a new dict, in the order of the JSON Lines form: one row of a "
          "table, ready for pandas or Parquet.")
      .def("__getattr__", &field, py::arg("name"))
      // The mapping interface, so that pandas (DataFrame.from_records), dict(record) and
      // code written for dicts take a record as they take a dict of its fields.
      .def(
          "__getitem__",
          [](const Record& r, const py::str& name) -> py::object {
            PyObject* value = PyDict_GetItemWithError(r.fields.ptr(), name.ptr());
            if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
            if (PyErr_Occurred() != nullptr) throw py::error_already_set();
            throw py::key_error(name.cast<std::string>());
          },
          py::arg("name"))
      .def(
          "get",
          [](const Record& r, const py::object& name, const py::object& fallback) {
            PyObject* value = PyDict_GetItemWithError(r.fields.ptr(), name.ptr());
            if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
            if (PyErr_Occurred() != nullptr) throw py::error_already_set();
            return fallback;
          },
          py::arg("name"), py::arg("default") = py::none())
      .def("__contains__",
           [](const Record& r, const py::object& name) { return r.fields.contains(name); })
      .def("__len__", [](const Record& r) { return r.fields.size(); })
      .def("__iter__", [](const Record& r) { return py::iter(r.fields.attr("keys")()); })
      .def("keys", [](const Record& r) { return r.fields.attr("keys")(); })
      .def("values", [](const Record& r) { return r.fields.attr("values")(); })
      .def("items", [](const Record& r) { return r.fields.attr("items")(); })
      .def("__dir__",
           [](const Record& r) {
             py::list names;
             for (const auto& item : r.fields) names.append(item.first);
             for (const char* method : {"line", "as_dict", "get", "keys", "values", "items"}) {
               names.append(method);
             }
             return names;
           })
      .def("__repr__", &record_repr)
      .def(
          "__eq__",
          [](const Record& a, const py::object& other) -> py::object {
            if (!py::isinstance<Record>(other))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const Record& b = other.cast<const Record&>();
            return py::bool_(a.fields.equal(b.fields) && a.line.equal(b.line));
          },
          py::is_operator())
      .def(py::pickle([](const Record& r) { return py::make_tuple(r.fields, r.line); },
                      [](const py::tuple& state) {
                        if (state.size() != 2) throw py::value_error("bad Record state");
                        return Record{state[0].cast<py::dict>(), state[1].cast<py::str>()};
                      }));
}

}  // namespace ombrel::python
