// The maker's donation page, fixed when the page is built (MORVATHDECK_SUPPORT_URL, see
// vite.config.js).
export const SUPPORT_URL = __MORVATHDECK_SUPPORT_URL__;
