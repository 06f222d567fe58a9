#include <string>

#include "conversion.h"

namespace velmora {
namespace {

__extension__ using Wide = unsigned __int128;

std::string lengthText(std::uint64_t count) {
    return std::to_string(count) + " символов.";
}

// q thousandths in the shortest form: 1500 -> "1,5", 2000 -> "2". The ratio
// is already truncated to three decimals, so the digits are exact.
std::string thousandths(Wide q, std::string_view separator) {
    std::string whole;
    for (auto w = q / 1000; whole.empty() || w != 0; w /= 10)
        whole.insert(whole.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
    auto fraction = static_cast<unsigned>(q % 1000);
    if (fraction == 0) return whole;
    std::string digits = {static_cast<char>('0' + fraction / 100),
                          static_cast<char>('0' + fraction / 10 % 10),
                          static_cast<char>('0' + fraction % 10)};
    digits.erase(digits.find_last_not_of('0') + 1);
    return whole + std::string(separator) + digits;
}

std::string growthText(std::uint64_t n, std::uint64_t k, std::string_view separator) {
    if (n == 0 || k == n) return "Размер одинаков.";
    // 128 bits, so k × 1000 is exact for every pair of 64-bit counts.
    auto q = static_cast<Wide>(k) * 1000 / n;
    if (q == 1000) return "Размер практически одинаков.";
    return "Увеличился в " + thousandths(q, separator) + " раз.";
}

// The ratio of the larger count to the smaller, in the words `verb` gives
// it: "Увеличился в 1,5 раза", "Уменьшился в 5 раз".
std::string ratioText(std::uint64_t larger, std::uint64_t smaller, std::string_view verb,
                      std::string_view separator) {
    auto q = static_cast<Wide>(larger) * 1000 / smaller;
    if (q == 1000) return "Размер практически одинаков.";
    // A fraction takes "раза" whatever its digits; a whole number agrees.
    const std::string_view times =
        q % 1000 != 0
            ? "раза"
            : russianPlural(static_cast<std::uint64_t>(q / 1000 % 100), "раз", "раза", "раз");
    return std::string(verb) + " в " + thousandths(q, separator) + " " + std::string(times) + ".";
}

}  // namespace

std::string_view russianPlural(std::uint64_t count, std::string_view one, std::string_view few,
                               std::string_view many) {
    const std::uint64_t lastTwo = count % 100, last = count % 10;
    if (lastTwo >= 11 && lastTwo <= 14) return many;
    if (last == 1) return one;
    if (last >= 2 && last <= 4) return few;
    return many;
}

SizeReport buildFilterReport(std::uint64_t n, std::uint64_t k, std::string_view decimalSeparator) {
    auto length = [](std::uint64_t count) {
        return std::to_string(count) + " " +
               std::string(russianPlural(count, "символ", "символа", "символов")) + ".";
    };
    std::string growth;
    if (n == 0 || k == n)
        growth = "Размер одинаков.";
    else if (k == 0)
        growth = "Текст стал пустым.";
    else if (k > n)
        growth = ratioText(k, n, "Увеличился", decimalSeparator);
    else
        growth = ratioText(n, k, "Уменьшился", decimalSeparator);
    return {length(n), length(k), growth};
}

SizeReport buildSizeReport(std::uint64_t n, std::uint64_t k, std::string_view decimalSeparator) {
    return {lengthText(n), lengthText(k), growthText(n, k, decimalSeparator)};
}

}  // namespace velmora
