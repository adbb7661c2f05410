// Names of the service's tables; the client creates none of them.
#pragma once

namespace tables {
inline constexpr auto Customer = "t_customer";
inline constexpr auto CustomType = "t_customtype";
inline constexpr auto Magzine = "t_magzine";
inline constexpr auto VidType = "t_vidtype";
inline constexpr auto Video = "t_video";
inline constexpr auto Bbs = "t_bbs";
} // namespace tables
