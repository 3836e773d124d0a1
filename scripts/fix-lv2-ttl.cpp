// Mends two faults of the framework's generated LV2 description (dsp.ttl),
// run after every build of the LV2 bundle:
// - the scale points of enumerated parameters carry normalised values (0..1),
//   while the parameters take plain values (a choice index, a grade), so a
//   host's drop-down would set the wrong value: each point's value becomes
//   minimum + value x (maximum - minimum), rounded to the whole step;
// - an empty e-mail or web address is written as "<>", which hosts read as the
//   description file itself: such lines are left out.
// Usage: fix-lv2-ttl path/to/dsp.ttl

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool startsWith (const std::string& s, const std::string& prefix) { return s.compare (0, prefix.size(), prefix) == 0; }

bool numberAfter (const std::string& line, const std::string& key, double& value)
{
    const auto at = line.find (key);
    if (at == std::string::npos)
        return false;
    try { value = std::stod (line.substr (at + key.size())); }
    catch (...) { return false; }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: fix-lv2-ttl dsp.ttl\n";
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in (path);
    if (! in)
    {
        std::cerr << "fix-lv2-ttl: cannot read " << path << "\n";
        return 1;
    }

    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    in.close();

    std::ostringstream out;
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

        double normalised = 0.0;
        if (startsWith (line, "\t\trdf:value ") && numberAfter (line, "rdf:value ", normalised))
        {
            const double plain = std::round (minimum + normalised * (maximum - minimum));
            char number[64];
            std::snprintf (number, sizeof (number), "%.17g", plain);
            out << "\t\trdf:value " << number << " ;\n";
            ++rewritten;
            continue;
        }
        out << line << "\n";
    }

    const std::string temporary = path + ".tmp";
    {
        std::ofstream file (temporary, std::ios::trunc);
        file << out.str();
        if (! file)
        {
            std::cerr << "fix-lv2-ttl: cannot write " << temporary << "\n";
            return 1;
        }
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::cerr << "fix-lv2-ttl: cannot replace " << path << "\n";
        return 1;
    }
    if (rewritten == 0)
        std::cerr << "fix-lv2-ttl: note: no scale points in " << path << "\n";
    return 0;
}
