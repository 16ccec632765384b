// pack_assets: the build step that turns the page's files into the table the window
// and the test host serve. It joins the page's script modules into one script,
// compresses every file with Brotli and writes a C++ source holding the bytes.
//
//   pack_assets UI_DIR BRIDGE_JS OUTPUT_CPP
//
// It fails (exit 1, the reason on standard error) when a file is missing, a module
// cannot be joined safely, or the HTML names an asset the table lacks: the serving
// fallback would answer such a request with the HTML and leave the window blank.
#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct PackError {
    std::string message;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackError{"cannot read " + path.string()};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string trim_left(const std::string& s) {
    size_t i = s.find_first_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(i);
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Joins ES modules into one script: dependencies first, depth-first in import order,
// each module once, import statements dropped and the "export " keyword removed.
// The joined script shares one scope, so renaming imports, re-exports, default
// exports and two modules declaring the same top-level name are refused.
class ModuleJoiner {
public:
    std::string join(const fs::path& entry) {
        visit(fs::weakly_canonical(entry));
        return out_;
    }

private:
    void visit(const fs::path& file) {
        if (!visited_.insert(file).second) return;
        const std::vector<std::string> lines = split_lines(read_file(file));
        std::vector<std::string> body;
        std::string statement;  // an import statement spread over several lines
        for (const std::string& line : lines) {
            const std::string t = trim_left(line);
            if (statement.empty() && !(starts_with(t, "import ") || starts_with(t, "import{") ||
                                       starts_with(t, "import'") || starts_with(t, "import\""))) {
                body.push_back(strip_export(file, line));
                continue;
            }
            statement += t + "\n";
            std::smatch m;
            static const std::regex from_re(R"(^import\s*(?:[\s\S]*?\bfrom\s*)?['"]([^'"]+)['"]\s*;?\s*$)");
            if (!std::regex_match(statement, m, from_re)) {
                if (statement.size() > 4096) fail(file, "an import statement does not end");
                continue;
            }
            if (statement.find(" as ") != std::string::npos)
                fail(file, "renaming imports (\"as\") cannot be joined into one script");
            const std::string spec = m[1].str();
            if (!starts_with(spec, "./") && !starts_with(spec, "../"))
                fail(file, "only relative imports can be joined: " + spec);
            visit(fs::weakly_canonical(file.parent_path() / spec));
            statement.clear();
        }
        if (!statement.empty()) fail(file, "an import statement does not end");
        out_ += "// " + file.filename().string() + "\n";
        for (const std::string& line : body) out_ += line + "\n";
    }

    std::string strip_export(const fs::path& file, const std::string& line) {
        const size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string::npos) return line;
        std::string rest = line.substr(indent);
        if (!starts_with(rest, "export ") && !starts_with(rest, "export{")) {
            if (indent == 0) note_declaration(file, rest);
            return line;
        }
        if (starts_with(rest, "export default") || starts_with(rest, "export {") || starts_with(rest, "export{") ||
            starts_with(rest, "export *"))
            fail(file, "only \"export\" before a declaration can be joined: " + rest);
        rest = rest.substr(7);
        if (indent == 0) note_declaration(file, rest);
        return line.substr(0, indent) + rest;
    }

    void note_declaration(const fs::path& file, const std::string& line) {
        static const std::regex decl_re(R"(^(?:async\s+)?(?:function\s*\*?\s*|class\s+|const\s+|let\s+|var\s+)([A-Za-z_$][\w$]*))");
        std::smatch m;
        if (!std::regex_search(line, m, decl_re)) return;
        auto [it, fresh] = declared_.emplace(m[1].str(), file);
        if (!fresh && it->second != file)
            fail(file, "top-level name " + m[1].str() + " is also declared in " + it->second.filename().string());
    }

    [[noreturn]] static void fail(const fs::path& file, const std::string& why) {
        throw PackError{file.string() + ": " + why};
    }

    std::set<fs::path> visited_;
    std::map<std::string, fs::path> declared_;
    std::string out_;
};

// Every local file the HTML names through src= or href=, as a request path.
std::vector<std::string> referenced_assets(const std::string& html) {
    static const std::regex ref_re(R"((?:src|href)\s*=\s*["']([^"']*)["'])", std::regex::icase);
    std::vector<std::string> refs;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ref_re); it != std::sregex_iterator(); ++it) {
        std::string ref = (*it)[1].str();
        if (ref.empty() || ref[0] == '#' || ref.find(':') != std::string::npos) continue;
        ref = ref.substr(0, ref.find_first_of("?#"));
        while (starts_with(ref, "./")) ref = ref.substr(2);
        while (starts_with(ref, "/")) ref = ref.substr(1);
        refs.push_back("/" + ref);
    }
    return refs;
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw PackError{"Brotli compression failed"};
    out.resize(size);
    return out;
}

struct Entry {
    std::string path;
    std::string mime;
    std::string bytes;
};

void write_array(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "alignas(8) const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    out << "};\n";
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void write_table(const fs::path& output, const std::vector<Entry>& entries, const std::string& bridge) {
    std::ostringstream out;
    out << "// Written by pack_assets at build time; do not edit.\n"
           "#include \"assets/embedded_table.h\"\n\n"
           "namespace vtr::ui_assets::table {\nnamespace {\n";
    for (size_t i = 0; i < entries.size(); ++i) write_array(out, "asset_" + std::to_string(i), compress(entries[i].bytes));
    write_array(out, "bridge_script", compress(bridge));
    out << "}  // namespace\n\nconst StoredAsset ASSETS[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string n = "asset_" + std::to_string(i);
        out << "    {" << cpp_string(entries[i].path) << ", " << cpp_string(entries[i].mime) << ", " << n
            << ", sizeof " << n << ", " << entries[i].bytes.size() << "},\n";
    }
    out << "};\nconst size_t ASSET_COUNT = " << entries.size() << ";\n"
        << "const StoredAsset BRIDGE = {\"bridge.js\", \"text/javascript\", bridge_script, sizeof bridge_script, "
        << bridge.size() << "};\n}  // namespace vtr::ui_assets::table\n";
    // Written only when changed, so an unchanged page does not rebuild its users.
    const std::string text = out.str();
    std::error_code ec;
    if (fs::exists(output, ec) && read_file(output) == text) return;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) throw PackError{"cannot write " + output.string()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: pack_assets UI_DIR BRIDGE_JS OUTPUT_CPP\n", stderr);
        return 2;
    }
    try {
        const fs::path ui = argv[1];
        std::vector<Entry> entries = {
            {"/index.html", "text/html; charset=utf-8", read_file(ui / "index.html")},
            {"/style.css", "text/css", read_file(ui / "style.css")},
            {"/app.js", "text/javascript", ModuleJoiner().join(ui / "src" / "main.js")},
        };
        for (const std::string& ref : referenced_assets(entries[0].bytes)) {
            bool known = false;
            for (const Entry& e : entries) known = known || e.path == ref;
            if (!known) throw PackError{"index.html names " + ref + ", which the page's files do not provide"};
        }
        write_table(argv[3], entries, read_file(argv[2]));
    } catch (const PackError& e) {
        std::fprintf(stderr, "pack_assets: %s\n", e.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_assets: %s\n", e.what());
        return 1;
    }
    return 0;
}
