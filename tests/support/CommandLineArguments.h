#pragma once
// argv for running a program's main or host function in a test (the strings live as long as the
// object; argv ends with the null pointer main expects).
#include <string>
#include <vector>

class CommandLineArguments {
public:
    CommandLineArguments(std::vector<std::string> arguments) : _strings(std::move(arguments)) {
        for (auto& argument : _strings)
            _pointers.push_back(argument.data());
        _pointers.push_back(nullptr);
    }
    CommandLineArguments(const CommandLineArguments&) = delete;
    CommandLineArguments& operator=(const CommandLineArguments&) = delete;

    int argc() const { return static_cast<int>(_strings.size()); }
    char** argv() { return _pointers.data(); }

private:
    std::vector<std::string> _strings;
    std::vector<char*> _pointers;
};
