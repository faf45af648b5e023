// The layout of --help: every line fits a terminal of 80 columns, the
// cursor included.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

// Wraps descriptions into the column beside the options, and shows each
// option with its value's name only (which options exclude which is said in
// the descriptions, where it reads as a sentence).
class HelpFormatter : public CLI::Formatter {
public:
    static constexpr std::size_t kLineWidth = 79;
    static constexpr std::size_t kNameColumn = 24;

    HelpFormatter();
    std::string make_description(const CLI::App* iApp) const override;
    std::string make_footer(const CLI::App* iApp) const override;
    std::string make_option_opts(const CLI::Option* iOption) const override;
    std::string make_option_desc(const CLI::Option* iOption) const override;
};

// iText's words wrapped into lines of at most iWidth characters, joined by
// "\n" (a word longer than that stands alone); a "\n" in iText starts a new
// line.
std::string WrapText(const std::string& iText, std::size_t iWidth);
