// Chinese fixed spoken terms (全球定位系统, 脱氧核糖核酸) rewritten as their
// usual abbreviations inside a text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <string_view>
#include <utility>

namespace oskeline::itn::zh::whitelist {

// The terms as stored; they are applied longest first (see `application_order`).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 20> WHITELIST = {{
    {"人力资源", "HR"},
    {"自动取款机", "ATM"},
    {"首席执行官", "CEO"},
    {"美国研究生入学考试", "GRE"},
    {"研究生管理专业入学考试", "GMAT"},
    {"全球定位系统", "GPS"},
    {"刷卡机", "POS机"},
    {"数位多功能光碟", "DVD"},
    {"镭射唱片", "CD"},
    {"通用串行总线", "USB"},
    {"统一资源定位符", "URL"},
    {"虚拟专用网络", "VPN"},
    {"网络互联协议", "IP"},
    {"脱氧核糖核酸", "DNA"},
    {"核糖核酸", "RNA"},
    {"平均学分绩点", "GPA"},
    {"发光二极管", "LED"},
    {"可移植文档格式", "PDF"},
    {"社会性网络服务", "SNS"},
    {"博士", "PhD"},
}};

// The pairs of `WHITELIST` sorted by the byte length of the term, longest
// first, equal lengths in stored order; sorted once, the same order a sort
// on every call would give.
const std::array<std::pair<std::string_view, std::string_view>, 20>& application_order();

// The text with every term replaced by its written form, wherever it stands.
std::string process(std::string_view text);

}  // namespace oskeline::itn::zh::whitelist
