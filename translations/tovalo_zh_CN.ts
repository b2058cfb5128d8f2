<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>DownloadedFiles</name>
    <message>
        <source>Ignored a file outside the download folder: %1</source>
        <translation>已忽略下载文件夹以外的文件：%1</translation>
    </message>
</context>
<context>
    <name>EngineLine</name>
    <message>
        <source>Instagram returned no video data. Tovalo will check for a compatibility update and retry anonymously. If it still fails, confirm the post opens in a logged-out browser.</source>
        <translation>Instagram暂未返回视频信息。软件会自动检查兼容更新并匿名重试；若仍失败，请确认该帖子可在未登录浏览器中正常打开。</translation>
    </message>
    <message>
        <source>Saving:</source>
        <translation>保存文件：</translation>
    </message>
    <message>
        <source>Merging audio and video:</source>
        <translation>正在合并音视频：</translation>
    </message>
    <message>
        <source>Audio file:</source>
        <translation>音频文件：</translation>
    </message>
    <message>
        <source>Subtitle file:</source>
        <translation>字幕文件：</translation>
    </message>
    <message>
        <source>ERROR:</source>
        <translation>错误：</translation>
    </message>
    <message>
        <source>WARNING:</source>
        <translation>提示：</translation>
    </message>
</context>
<context>
    <name>EngineNotice</name>
    <message>
        <source>Installing the latest compatibility update…</source>
        <translation>正在安装最新的视频下载兼容更新…</translation>
    </message>
    <message>
        <source>Compatibility update installed.</source>
        <translation>视频下载兼容更新安装完成</translation>
    </message>
    <message>
        <source>Local compatibility update was not installed: %1</source>
        <translation>本地兼容更新暂未安装：%1</translation>
    </message>
    <message>
        <source>First use: installing the download engine…</source>
        <translation>首次使用：正在安装视频下载运行组件，请稍候…</translation>
    </message>
    <message>
        <source>Download engine installed.</source>
        <translation>视频下载运行组件安装完成</translation>
    </message>
    <message>
        <source>Online update unavailable. Using the installed version.</source>
        <translation>在线兼容更新暂时不可用，继续使用本地版本</translation>
    </message>
    <message>
        <source>Compatibility update complete.</source>
        <translation>视频下载兼容更新已完成</translation>
    </message>
</context>
<context>
    <name>ErrorCause</name>
    <message>
        <source>This video is not offered in the chosen quality or format.</source>
        <translation>所选清晰度或格式这个视频没有提供。</translation>
    </message>
    <message>
        <source>Choose &quot;Best quality&quot; and try again.</source>
        <translation>请把“视频清晰度”改为“最佳画质”后重试。</translation>
    </message>
    <message>
        <source>The chosen browser&apos;s login data was not found (the browser may not be installed or never signed in).</source>
        <translation>找不到所选浏览器的登录信息（该浏览器可能没有安装或从未登录）。</translation>
    </message>
    <message>
        <source>Under &quot;Browser login&quot;, choose the browser you use and are signed in to, or choose &quot;None&quot;.</source>
        <translation>请在“登录信息”中选择你实际使用并已登录的浏览器，或选择“不使用”。</translation>
    </message>
    <message>
        <source>The browser is running and keeps its login data locked.</source>
        <translation>浏览器正在运行，登录信息被锁定，无法读取。</translation>
    </message>
    <message>
        <source>Close the browser completely and try again.</source>
        <translation>请完全关闭该浏览器后重试。</translation>
    </message>
    <message>
        <source>The browser&apos;s login data could not be decrypted.</source>
        <translation>浏览器的登录信息无法解密。</translation>
    </message>
    <message>
        <source>Choose another browser&apos;s login, or choose &quot;None&quot;, and try again.</source>
        <translation>请改用另一个浏览器的登录信息，或选择“不使用”后重试。</translation>
    </message>
    <message>
        <source>This content needs a signed-in account or an age confirmation.</source>
        <translation>该内容需要登录或确认年龄后才能观看。</translation>
    </message>
    <message>
        <source>Sign in to the site in your browser, choose that browser under &quot;Browser login&quot;, and try again.</source>
        <translation>请在浏览器中登录该网站，然后在“登录信息”中选择这个浏览器后重试。</translation>
    </message>
    <message>
        <source>The site refused access (HTTP 403).</source>
        <translation>网站拒绝了访问（HTTP 403）。</translation>
    </message>
    <message>
        <source>Check that the link opens in your browser; for content that needs a login, choose your signed-in browser under &quot;Browser login&quot;.</source>
        <translation>请确认链接可在浏览器中打开；需要登录的内容请在“登录信息”中选择已登录的浏览器。</translation>
    </message>
    <message>
        <source>The video was not found on the site (HTTP 404); the link may be wrong or removed.</source>
        <translation>网站上找不到这个视频（HTTP 404），链接可能有误或已被删除。</translation>
    </message>
    <message>
        <source>Check that the link is complete and still opens in your browser.</source>
        <translation>请检查链接是否完整，并在浏览器中确认它还能打开。</translation>
    </message>
    <message>
        <source>Too many requests: the site is limiting access for now (HTTP 429).</source>
        <translation>请求过于频繁，网站暂时限制了访问（HTTP 429）。</translation>
    </message>
    <message>
        <source>Wait a few minutes and try again, or choose your signed-in browser under &quot;Browser login&quot;.</source>
        <translation>请等待几分钟后重试，或在“登录信息”中选择已登录的浏览器。</translation>
    </message>
    <message>
        <source>This link is not a supported video page.</source>
        <translation>这个链接不是受支持的视频页面。</translation>
    </message>
    <message>
        <source>Copy the link of the video&apos;s own page (not a home or search page) and try again.</source>
        <translation>请复制视频本身的页面链接（而不是首页或搜索页）后重试。</translation>
    </message>
    <message>
        <source>The disk of the download folder is full.</source>
        <translation>保存位置所在的磁盘空间已满。</translation>
    </message>
    <message>
        <source>Free some disk space or choose another folder, and try again.</source>
        <translation>请清理磁盘空间或换一个保存位置后重试。</translation>
    </message>
    <message>
        <source>There is no permission to write to the download folder.</source>
        <translation>没有权限写入保存位置。</translation>
    </message>
    <message>
        <source>Choose a folder you can write to (for example Downloads) and try again.</source>
        <translation>请选择一个你有写入权限的文件夹（例如“下载”）后重试。</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) are missing, so files cannot be merged, converted or compressed.</source>
        <translation>缺少视频处理组件（ffmpeg），无法合并、转换或压缩文件。</translation>
    </message>
    <message>
        <source>Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart Tovalo Pro.</source>
        <translation>请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中，然后重新打开拓瓦洛 Pro。</translation>
    </message>
    <message>
        <source>The file is saved, but it could not be converted for iPhone Photos.</source>
        <translation>文件已保存，但没能转换为 iPhone 相册兼容格式。</translation>
    </message>
    <message>
        <source>The original file can be used as it is; to play it in iPhone Photos, choose &quot;Download again&quot;, or turn off &quot;iPhone Photos compatible&quot;.</source>
        <translation>原文件可以直接使用；如需在 iPhone 相册中播放，请点“重新下载”再试，或关闭“iPhone 相册兼容”选项。</translation>
    </message>
    <message>
        <source>The download engine is missing or failed verification.</source>
        <translation>下载引擎不可用或未通过校验。</translation>
    </message>
    <message>
        <source>Check your connection and try again; Tovalo downloads and verifies the engine again.</source>
        <translation>请检查网络连接后重试；软件会重新下载并校验引擎。</translation>
    </message>
    <message>
        <source>The download engine&apos;s release server could not be reached: the network is down or access to it is blocked.</source>
        <translation>无法连接到下载引擎的发布服务器，网络不通或访问受限。</translation>
    </message>
    <message>
        <source>Check your network connection or set a proxy in your system settings, then try again; a mirror can also be set as engine_api_base in settings.json.</source>
        <translation>请检查网络连接，或在系统中设置代理后重试；也可以在 settings.json 中用 engine_api_base 指定镜像地址。</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <extracomment>The cause, then what to do; Chinese runs the two sentences together.</extracomment>
        <translation>%1%2</translation>
    </message>
    <message>
        <source>  ↳ Cause: %1 What to do: %2</source>
        <translation>  ↳ 原因：%1 解决办法：%2</translation>
    </message>
</context>
<context>
    <name>Fault</name>
    <message>
        <source>The compatibility update failed verification.</source>
        <translation>视频下载兼容更新校验失败</translation>
    </message>
    <message>
        <source>The online update has no file for this system.</source>
        <translation>在线兼容更新中缺少当前系统所需文件</translation>
    </message>
    <message>
        <source>Could not read the online update&apos;s checksum.</source>
        <translation>无法读取在线兼容更新校验信息</translation>
    </message>
    <message>
        <source>The download engine failed verification. Check your connection and try again.</source>
        <translation>视频下载运行组件校验失败，请检查网络后重试</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found. Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH.</source>
        <translation>未找到视频处理组件（ffmpeg）。请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中。</translation>
    </message>
    <message>
        <source>Could not read the video&apos;s codec information</source>
        <translation>无法读取视频编码信息</translation>
    </message>
    <message>
        <source>Could not read the media&apos;s duration</source>
        <translation>无法读取媒体时长</translation>
    </message>
    <message>
        <source>Conversion failed</source>
        <translation>转换失败</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>转换已取消</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found, so no MP3 could be made; the audio is saved in its own format.</source>
        <translation>未找到视频处理组件（ffmpeg），无法转换为 MP3，已保存原始格式的音频。</translation>
    </message>
    <message>
        <source>Could not reach the server: %1</source>
        <translation>无法连接到服务器：%1</translation>
    </message>
    <message>
        <source>iPhone compatibility conversion failed: %1</source>
        <translation>iPhone 兼容转换失败：%1</translation>
    </message>
    <message>
        <source>File not found: %1</source>
        <translation>找不到文件：%1</translation>
    </message>
    <message>
        <source>Could not create the folder: %1</source>
        <translation>无法创建文件夹：%1</translation>
    </message>
    <message>
        <source>Still over the %1 MB limit after compression (%2 MB)</source>
        <translation>压缩后仍超过 %1 MB 上限（%2 MB）</translation>
    </message>
</context>
<context>
    <name>ItemState</name>
    <message>
        <source>Waiting</source>
        <translation>等待中</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下载中</translation>
    </message>
    <message>
        <source>Converting</source>
        <translation>转换中</translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>已保存</translation>
    </message>
    <message>
        <source>Saved (not converted)</source>
        <translation>已保存（未转换）</translation>
    </message>
    <message>
        <source>Already downloaded</source>
        <translation>已下载过</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>Not a link</source>
        <translation>不是有效链接</translation>
    </message>
</context>
<context>
    <name>ListItem</name>
    <message>
        <source>calculating…</source>
        <translation>计算中…</translation>
    </message>
    <message>
        <source>This line is not a link. Paste links that begin with http:// or https://.</source>
        <translation>这一行不是视频链接。请粘贴以 http:// 或 https:// 开头的链接。</translation>
    </message>
</context>
<context>
    <name>ListSummary</name>
    <message>
        <source>%1 / %2 done</source>
        <translation>已完成 %1 / %2</translation>
    </message>
    <message>
        <source> · %1 not converted</source>
        <translation> · %1 个未转换</translation>
    </message>
    <message>
        <source> · %1 failed</source>
        <translation> · %1 个失败</translation>
    </message>
    <message>
        <source> · %1 cancelled</source>
        <translation> · %1 个已取消</translation>
    </message>
</context>
<context>
    <name>MediaNotice</name>
    <message>
        <source>Converting for iPhone Photos: %1</source>
        <translation>正在转换为 iPhone 相册兼容格式：%1</translation>
    </message>
    <message>
        <source>iPhone compatibility conversion complete: %1</source>
        <translation>iPhone 兼容转换完成：%1</translation>
    </message>
    <message>
        <source>Compressing the audio to send it: %1 (%2)</source>
        <translation>正在压缩音频以便发送：%1（%2）</translation>
    </message>
    <message>
        <source>Compressing the video to send it: %1 (%2)</source>
        <translation>正在压缩视频以便发送：%1（%2）</translation>
    </message>
    <message>
        <source>Compressed: %1 (%2 MB)</source>
        <translation>压缩完成：%1（%2 MB）</translation>
    </message>
    <message>
        <source>The copy is %1 MB, still over the limit; retrying at a lower bit rate: %2</source>
        <translation>压缩结果 %1 MB 仍超过上限，正在以更低码率重试：%2</translation>
    </message>
    <message>
        <source>The audio is too long (%1): below %2 MB its sound would be too poor to send</source>
        <translation>音频太长（%1），压缩到 %2 MB 以内音质太差，无法发送</translation>
    </message>
    <message>
        <source>The video is too long (%1): below %2 MB its picture would be too poor to send</source>
        <translation>视频太长（%1），压缩到 %2 MB 以内画质太差，无法发送</translation>
    </message>
</context>
</TS>
