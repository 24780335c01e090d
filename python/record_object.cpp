// Scan records as Python objects: the JSON object's values converted one by one, and the
// Record class that holds them.
#include "record_object.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/record_fields.hpp"
#include "ombrel/record_forms.hpp"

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
  return py::reinterpret_steal<py::str>(o);
}

py::object python_value(const Json& v, bool is_path) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return py::bool_(v.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(v.get<std::int64_t>());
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
  // whole table at once instead of growing it key by key.
  py::dict all_none;
  // Each key's place in a record's values, as an int: a field read from the values.
  py::dict places;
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
    const py::int_ place(i);
    if (PyDict_SetItem(f.places.ptr(), key, place.ptr()) != 0) throw py::error_already_set();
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

RecordValues record_values(const FileRecord& file, bool history, bool with_file) {
  // Both tables were made at import (the module's FIELDS and HISTORY_FIELDS), so without the
  // GIL this reads them and touches no Python object.
  const FieldNames& f = names_of(history);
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
  out.line = record_line(file);
  return out;
}

Record python_record(const RecordValues& values, bool history) {
  const FieldNames& f = names_of(history);
  const auto count = static_cast<Py_ssize_t>(f.names.size());
  Record record{py::reinterpret_steal<py::object>(PyTuple_New(count)), history, {}, {}};
  if (!record.values) throw py::error_already_set();
  for (Py_ssize_t i = 0; i < count; ++i) {
    const nlohmann::ordered_json& v = values.values[static_cast<std::size_t>(i)];
    PyObject* value = Py_None;
    if (v.is_null()) {
      Py_INCREF(value);
    } else {
      value = python_value(v, static_cast<std::size_t>(i) == f.path_slot).release().ptr();
    }
    PyTuple_SET_ITEM(record.values.ptr(), i, value);
  }
  record.line = python_string(values.line, false);
  return record;
}

namespace {

// The field `name` of the record (a borrowed reference), or null when it has none.
PyObject* field_value(const Record& r, PyObject* name) {
  PyObject* value = nullptr;
  if (r.fields) {
    value = PyDict_GetItemWithError(r.fields.ptr(), name);
  } else if (PyObject* place = PyDict_GetItemWithError(names_of(r.history).places.ptr(), name)) {
    value = PyTuple_GET_ITEM(r.values.ptr(), PyLong_AsSsize_t(place));
  }
  if (value == nullptr && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return value;
}

// The fields as a dict: the record's own when it was made from one (not to be changed), else
// a new one.
py::dict fields_dict(const Record& r) {
  if (r.fields) return py::reinterpret_borrow<py::dict>(r.fields);
  const FieldNames& f = names_of(r.history);
  py::dict fields = copy_of(f.all_none);
  for (std::size_t i = 0; i < f.names.size(); ++i) {
    const auto at = static_cast<Py_ssize_t>(i);
    PyObject* value = PyTuple_GET_ITEM(r.values.ptr(), at);
    if (value == Py_None) continue;
    if (PyDict_SetItem(fields.ptr(), PyTuple_GET_ITEM(f.keys.ptr(), at), value) != 0) {
      throw py::error_already_set();
    }
  }
  return fields;
}

py::dict new_fields_dict(const Record& r) {
  return r.fields ? copy_of(py::reinterpret_borrow<py::dict>(r.fields)) : fields_dict(r);
}

}  // namespace

namespace {

py::object field(const Record& r, const py::str& name) {
  if (PyObject* value = field_value(r, name.ptr())) {
    return py::reinterpret_borrow<py::object>(value);
  }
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
  for (const auto& [key, value] : fields_dict(r)) {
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
             return Record{py::object(), false, copy_of(fields), line};
           }),
           py::arg("fields"), py::arg("line"))
      .def_property_readonly(
          "line", [](const Record& r) { return r.line; },
          "The verdict line ombrel-detect prints for the image, without its line feed (the "
          "failure line for an error record).")
      .def(
          "as_dict", [](const Record& r) { return new_fields_dict(r); },
          "The fields as a new dict, in the order of the JSON Lines form: one row of a "
          "table, ready for pandas or Parquet.")
      .def("__getattr__", &field, py::arg("name"))
      // The mapping interface, so that pandas (DataFrame.from_records), dict(record) and
      // code written for dicts take a record as they take a dict of its fields.
      .def(
          "__getitem__",
          [](const Record& r, const py::str& name) -> py::object {
            if (PyObject* value = field_value(r, name.ptr())) {
              return py::reinterpret_borrow<py::object>(value);
            }
            throw py::key_error(name.cast<std::string>());
          },
          py::arg("name"))
      .def(
          "get",
          [](const Record& r, const py::object& name, const py::object& fallback) {
            if (PyObject* value = field_value(r, name.ptr())) {
              return py::reinterpret_borrow<py::object>(value);
            }
            return fallback;
          },
          py::arg("name"), py::arg("default") = py::none())
      .def("__contains__",
           [](const Record& r, const py::object& name) {
             const py::dict& names =
                 r.fields ? py::reinterpret_borrow<py::dict>(r.fields) : names_of(r.history).places;
             return names.contains(name);
           })
      .def("__len__",
           [](const Record& r) { return r.fields ? py::len(r.fields) : py::len(r.values); })
      .def("__iter__",
           [](const Record& r) {
             return r.fields ? py::iter(r.fields.attr("keys")())
                             : py::iter(names_of(r.history).keys);
           })
      .def("keys", [](const Record& r) { return fields_dict(r).attr("keys")(); })
      .def("values", [](const Record& r) { return fields_dict(r).attr("values")(); })
      .def("items", [](const Record& r) { return fields_dict(r).attr("items")(); })
      .def("__dir__",
           [](const Record& r) {
             py::list names;
             for (const auto& item : fields_dict(r)) names.append(item.first);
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
            if (!a.line.equal(b.line)) return py::bool_(false);
            if (!a.fields && !b.fields && a.history == b.history) {
              return py::bool_(a.values.equal(b.values));
            }
            return py::bool_(fields_dict(a).equal(fields_dict(b)));
          },
          py::is_operator())
      .def(py::pickle(
          [](const Record& r) { return py::make_tuple(fields_dict(r), r.line); },
          [](const py::tuple& state) {
            if (state.size() != 2) throw py::value_error("bad Record state");
            return Record{py::object(), false, state[0].cast<py::dict>(), state[1].cast<py::str>()};
          }));
}

}  // namespace ombrel::python
