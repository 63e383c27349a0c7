export { getPlatformKind, isDesktop, isMobile, isNative, isWeb, type PlatformKind } from './kind';
export { buildServiceRequestInit, getServiceBaseUrl, resolveServiceUrl, serviceFetch, type ServiceFetchInit } from './service';
export { downloadFromService } from './download';
export { serviceObjectUrl } from './object-url';
export { notifyDesktop } from './notify';
export { loadPageData, pageDataEndpoint, type PageData } from './page-data';
export { invokeHost, listenHost, type DesktopBridge, type UnlistenFn } from './host';
