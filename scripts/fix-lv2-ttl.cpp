// Mends the framework's generated LV2 description, run after every build of
// the LV2 bundle, so that it validates (lv2_validate) and hosts read it right.
// In dsp.ttl:
// - the scale points of enumerated parameters carry normalised values (0..1),
//   while the parameters take plain values (a choice index, a grade), so a
//   host's drop-down would set the wrong value: each point's value becomes
//   minimum + value x (maximum - minimum), rounded to the whole step;
// - an empty e-mail or web address is written as "<>", which hosts read as the
//   description file itself: such lines are left out;
// - port properties (enumeration, toggled) are given to parameters, which are
//   not ports: left out (the scale points still list the choices);
// - the plug-in carries project terms (maintainer, release) without being
//   typed as a project, and has no class: it becomes a limiter and a project.
// In manifest.ttl: the presets store the framework's program property, which
//   is defined nowhere: a definition with a label and range is added.
// In ui.ttl: "no user resize" is a feature, not extension data, and the options
//   interface is extension data, not a feature: each is listed as what it is.
// Usage: fix-lv2-ttl path/to/bundle.lv2 (or path/to/bundle.lv2/dsp.ttl)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
bool startsWith (const std::string& s, const std::string& prefix) { return s.compare (0, prefix.size(), prefix) == 0; }

bool endsWith (const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool numberAfter (const std::string& line, const std::string& key, double& value)
{
    const auto at = line.find (key);
    if (at == std::string::npos)
        return false;
    try { value = std::stod (line.substr (at + key.size())); }
    catch (...) { return false; }
    return true;
}

bool readLines (const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in (path);
    if (! in)
    {
        std::cerr << "fix-lv2-ttl: cannot read " << path << "\n";
        return false;
    }
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return true;
}

bool writeLines (const std::string& path, const std::vector<std::string>& lines)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file (temporary, std::ios::trunc);
        for (const auto& line : lines)
            file << line << "\n";
        if (! file)
        {
            std::cerr << "fix-lv2-ttl: cannot write " << temporary << "\n";
            return false;
        }
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::cerr << "fix-lv2-ttl: cannot replace " << path << "\n";
        return false;
    }
    return true;
}

// Drops a line from the output; when it closed its statement or list (" ." or
// " ;"), the line before it takes over that ending.
void dropLine (std::vector<std::string>& out, const std::string& line)
{
    if (out.empty())
        return;
    std::string trimmed = line;
    while (! trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.pop_back();
    const char ending = trimmed.empty() ? '\0' : trimmed.back();
    if (ending != '.' && ending != ';')
        return;

    auto& previous = out.back();
    while (! previous.empty() && (previous.back() == ' ' || previous.back() == '\t'))
        previous.pop_back();
    if (! previous.empty() && (previous.back() == ',' || previous.back() == ';' || previous.back() == '.'))
        previous.pop_back();
    while (! previous.empty() && (previous.back() == ' ' || previous.back() == '\t'))
        previous.pop_back();
    previous += std::string (" ") + ending;
}

int fixDsp (const std::string& path)
{
    std::vector<std::string> lines;
    if (! readLines (path, lines))
        return 1;

    // Scale points cannot be told apart once rewritten, so the file is marked.
    const std::string marker = "# Repaired by fix-lv2-ttl.";
    if (! lines.empty() && lines.front() == marker)
        return 0;

    std::vector<std::string> out { marker };
    double minimum = 0.0, maximum = 1.0;
    int rewritten = 0;
    for (const auto& line : lines)
    {
        if (! line.empty() && line[0] != '\t')
        {
            minimum = 0.0; // a new statement
            maximum = 1.0;
        }
        numberAfter (line, "lv2:minimum ", minimum);
        numberAfter (line, "lv2:maximum ", maximum);

        if (line == "\t\tfoaf:homepage <> ;" || line == "\t\tfoaf:mbox <> ;")
            continue;

        // Parameters (one tab deep) with port properties; ports sit two tabs deep.
        if (startsWith (line, "\tlv2:portProperty "))
        {
            dropLine (out, line);
            continue;
        }

        // Only the plug-in itself is typed this way in dsp.ttl.
        if (line == "\ta lv2:Plugin ;")
        {
            out.push_back ("\ta lv2:Plugin , lv2:LimiterPlugin , doap:Project ;");
            continue;
        }

        double normalised = 0.0;
        if (startsWith (line, "\t\trdf:value ") && numberAfter (line, "rdf:value ", normalised))
        {
            const double plain = std::round (minimum + normalised * (maximum - minimum));
            char number[64];
            std::snprintf (number, sizeof (number), "%.17g", plain);
            out.push_back (std::string ("\t\trdf:value ") + number + " ;");
            ++rewritten;
            continue;
        }
        out.push_back (line);
    }

    if (! writeLines (path, out))
        return 1;
    if (rewritten == 0)
        std::cerr << "fix-lv2-ttl: note: no scale points in " << path << "\n";
    return 0;
}

// The presets' state refers to "<plug-in URI>:Program"; defines it once.
int fixManifest (const std::string& path)
{
    std::vector<std::string> lines;
    if (! readLines (path, lines))
        return 1;

    std::string programUri;
    for (const auto& line : lines)
        if (const auto at = line.find ("state:state [ <"); at != std::string::npos)
        {
            const auto from = at + std::string ("state:state [ <").size();
            programUri = line.substr (from, line.find ('>', from) - from);
            break;
        }
    if (programUri.empty())
        return 0;

    const std::string subject = "<" + programUri + ">";
    for (const auto& line : lines)
        if (line == subject)
            return 0; // already defined

    lines.push_back ("");
    lines.push_back (subject);
    lines.push_back ("\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;");
    lines.push_back ("\trdfs:label \"Program\" ;");
    lines.push_back ("\trdfs:comment \"Index of the factory program the preset chooses.\" ;");
    lines.push_back ("\trdfs:range xsd:int .");
    return writeLines (path, lines) ? 0 : 1;
}

// Moves each UI term into the list it belongs to.
int fixUi (const std::string& path)
{
    std::vector<std::string> lines;
    if (! readLines (path, lines))
        return 1;

    // The list an indented item belongs to, and the item itself.
    std::string predicate;
    const auto classify = [&predicate] (const std::string& line)
    {
        if (startsWith (line, "\tlv2:") || startsWith (line, "\topts:"))
            predicate = line.substr (1);
        else if (! startsWith (line, "\t\t"))
            predicate.clear();
        return startsWith (line, "\t\t") ? line.substr (2, line.find_first_of (" ,;.", 2) - 2) : std::string();
    };

    bool moveNoUserResize = false;
    for (const auto& line : lines)
        moveNoUserResize |= classify (line) == "ui:noUserResize" && predicate == "lv2:extensionData";
    predicate.clear();

    std::vector<std::string> out;
    for (const auto& line : lines)
    {
        const auto item = classify (line);
        if ((predicate == "lv2:extensionData" && item == "ui:noUserResize")
            || (predicate == "lv2:optionalFeature" && item == "opts:interface"))
        {
            dropLine (out, line);
            continue;
        }
        out.push_back (line);
        if (line == "\tlv2:optionalFeature" && moveNoUserResize)
            out.push_back ("\t\tui:noUserResize ,");
    }
    return writeLines (path, out) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: fix-lv2-ttl bundle.lv2 | bundle.lv2/dsp.ttl\n";
        return 2;
    }
    std::string folder = argv[1];
    if (endsWith (folder, "/dsp.ttl"))
        folder.resize (folder.size() - std::string ("/dsp.ttl").size());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    int status = fixDsp (folder + "/dsp.ttl");
    if (status == 0)
        status = fixManifest (folder + "/manifest.ttl");
    if (status == 0)
    {
        std::ifstream ui (folder + "/ui.ttl");
        if (ui)
        {
            ui.close();
            status = fixUi (folder + "/ui.ttl");
        }
    }
    return status;
}

