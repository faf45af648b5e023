#include "Help.h"

#include <sstream>

std::string WrapText(const std::string& iText, std::size_t iWidth)
{
    std::string wrapped;
    std::istringstream paragraphs(iText);
    std::string paragraph;
    bool firstParagraph = true;
    while (std::getline(paragraphs, paragraph)) {
        if (!firstParagraph) wrapped += '\n';
        firstParagraph = false;
        std::istringstream words(paragraph);
        std::string word;
        std::size_t lineLength = 0;
        while (words >> word) {
            if (lineLength > 0 && lineLength + 1 + word.size() > iWidth) {
                wrapped += '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                wrapped += ' ';
                ++lineLength;
            }
            wrapped += word;
            lineLength += word.size();
        }
    }
    return wrapped;
}

HelpFormatter::HelpFormatter()
{
    column_width(kNameColumn);
}

std::string HelpFormatter::make_description(const CLI::App* iApp) const
{
    const std::string description = iApp->get_description();
    return description.empty() ? std::string() : WrapText(description, kLineWidth) + "\n\n";
}

std::string HelpFormatter::make_footer(const CLI::App* iApp) const
{
    const std::string footer = iApp->get_footer();
    return footer.empty() ? std::string() : WrapText(footer, kLineWidth) + "\n";
}

std::string HelpFormatter::make_option_opts(const CLI::Option* iOption) const
{
    if (iOption->get_type_size() == 0) return {};
    // A validator adds its own text to the type name ("N:INT in [1 - 4096]");
    // the description says the range.
    std::string name = iOption->get_positional() ? std::string() : iOption->get_type_name();
    name = name.substr(0, name.find(':'));
    if (iOption->get_expected_max() == CLI::detail::expected_max_vector_size) name += name.empty() ? "..." : " ...";
    return name.empty() ? name : " " + name;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* iOption) const
{
    return WrapText(iOption->get_description(), kLineWidth - kNameColumn);
}
