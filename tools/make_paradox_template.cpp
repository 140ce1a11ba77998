// Makes the empty Paradox table that the Paradox maket copies for every day:
// 59 fields, one record per meter and channel once filled, alpha fields in
// Windows-1251 unless another code page is given (the tests make the
// templates of other boxes so).
//   make-paradox-template OUTPUT [CODEPAGE]
// pxlib's header declares C functions without saying so.
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Field {
    std::string name;
    char type;
    int length;
};

std::vector<Field> layout() {
    std::vector<Field> fields = {{"USPD", pxfAlpha, 60}, {"PointKind", pxfAlpha, 5}, {"Serial", pxfAlpha, 12},
                                 {"Kind", pxfLong, 4},   {"Day", pxfDate, 4},       {"Channel", pxfAlpha, 2},
                                 {"Unit", pxfLong, 4}};
    for (int zone = 1; zone <= 4; ++zone) fields.push_back({"Zone" + std::to_string(zone), pxfNumber, 8});
    for (int interval = 1; interval <= 48; ++interval) {
        char name[8];
        std::snprintf(name, sizeof name, "I%02d", interval);
        fields.push_back({name, pxfNumber, 8});
    }
    return fields;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make-paradox-template OUTPUT [CODEPAGE]\n");
        return 2;
    }
    const int codePage = argc == 3 ? std::atoi(argv[2]) : 1251;
    std::remove(argv[1]);
    PX_boot();
    pxdoc_t* doc = PX_new();
    const std::vector<Field> fields = layout();
    // pxlib takes the field array and its names over and frees them with the document.
    auto* pxFields = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * fields.size(), "fields"));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        pxFields[i].px_fname = PX_strdup(doc, fields[i].name.c_str());
        pxFields[i].px_ftype = fields[i].type;
        pxFields[i].px_flen = fields[i].length;
        pxFields[i].px_fdc = 0;
    }
    int result = PX_create_file(doc, pxFields, static_cast<int>(fields.size()), argv[1], pxfFileTypNonIndexDB);
    if (result == 0) PX_set_tablename(doc, "ParadoxMaket");
    // The names in the alpha fields are Cyrillic: the maket writes them in the code page declared here.
    if (result == 0) result = PX_set_value(doc, "codepage", codePage);
    PX_close(doc);
    PX_delete(doc);
    PX_shutdown();
    if (result < 0) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    return 0;
}
