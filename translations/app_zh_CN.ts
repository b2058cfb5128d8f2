<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>DownloadController</name>
    <message>
        <source>Paste at least one video link first.</source>
        <translation>请先粘贴至少一个视频链接。</translation>
    </message>
    <message>
        <source>Could not create the download folder:
%1</source>
        <translation>无法创建保存文件夹：
%1</translation>
    </message>
    <message>
        <source>Added %1 link(s) to the list.</source>
        <translation>已添加 %1 个链接到下载列表。</translation>
    </message>
    <message>
        <source>All downloads cancelled.</source>
        <translation>用户取消了全部下载。</translation>
    </message>
    <message>
        <source>Downloading %1 · %2 waiting</source>
        <translation>正在下载 %1 个 · 等待 %2 个</translation>
    </message>
</context>
<context>
    <name>DownloadItemDelegate</name>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Show in folder</source>
        <translation>在文件夹中显示</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Download again</source>
        <translation>重新下载</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>复制链接</translation>
    </message>
    <message>
        <source>Converting for iPhone…</source>
        <translation>正在转换为 iPhone 兼容格式…</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>剩余 %1</translation>
    </message>
    <message>
        <source> and {others} more</source>
        <comment>{others}: files besides the first; {all}: all files</comment>
        <translation> 等 {all} 个文件</translation>
    </message>
</context>
<context>
    <name>DownloadListPanel</name>
    <message>
        <source>Download history</source>
        <translation>下载记录</translation>
    </message>
    <message>
        <source>Clear finished</source>
        <translation>清除已完成</translation>
    </message>
    <message>
        <source>Paste links and press Download: each link gets its own row here.</source>
        <translation>粘贴链接并点击“开始下载”，每个链接会在这里显示为一行。</translation>
    </message>
    <message>
        <source>Download list</source>
        <translation>下载列表</translation>
    </message>
    <message>
        <source>The file is no longer there: %1</source>
        <translation>文件已不在原位置：%1</translation>
    </message>
    <message>
        <source>Link copied.</source>
        <translation>链接已复制。</translation>
    </message>
</context>
<context>
    <name>EngineMaintenance</name>
    <message>
        <source>Compatibility update will retry later: </source>
        <translation>自动兼容更新稍后重试：</translation>
    </message>
</context>
<context>
    <name>FolderSetting</name>
    <message>
        <source>Could not save the download folder:
%1</source>
        <translation>无法保存下载位置：
%1</translation>
    </message>
    <message>
        <source>Choose the download folder</source>
        <translation>选择保存位置</translation>
    </message>
    <message>
        <source>Could not open the download folder:
%1</source>
        <translation>无法打开保存文件夹：
%1</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Best quality</source>
        <translation>最佳画质</translation>
    </message>
    <message>
        <source>Up to 1080p</source>
        <translation>最高 1080p</translation>
    </message>
    <message>
        <source>Up to 720p</source>
        <translation>最高 720p</translation>
    </message>
    <message>
        <source>Up to 480p</source>
        <translation>最高 480p</translation>
    </message>
    <message>
        <source>Waiting for links</source>
        <translation>等待添加链接</translation>
    </message>
    <message>
        <source>A download is still running. Are you sure you want to quit?</source>
        <translation>下载仍在进行，确定要退出吗？</translation>
    </message>
    <message>
        <source>Could not save the iPhone Photos option: %1</source>
        <translation>无法保存“iPhone 相册兼容”选项：%1</translation>
    </message>
    <message>
        <source>Download videos from TikTok, Facebook, Instagram, X and more</source>
        <translation>支持 TikTok、Facebook、Instagram、X 等主流视频平台</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Paste one link per line to download multiple videos at once</source>
        <translation>每行粘贴一个链接，可一次下载多个视频</translation>
    </message>
    <message>
        <source>Video links</source>
        <translation>视频链接</translation>
    </message>
    <message>
        <source>Save to</source>
        <translation>保存位置</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>浏览…</translation>
    </message>
    <message>
        <source>Video quality</source>
        <translation>视频清晰度</translation>
    </message>
    <message>
        <source>Browser login (anonymous retry on failure)</source>
        <translation>登录信息（失败时自动匿名重试）</translation>
    </message>
    <message>
        <source>None</source>
        <translation>不使用</translation>
    </message>
    <message>
        <source>Audio only (MP3)</source>
        <translation>仅下载音频（MP3）</translation>
    </message>
    <message>
        <source>Download subtitles</source>
        <translation>同时下载字幕</translation>
    </message>
    <message>
        <source>iPhone Photos compatible</source>
        <translation>iPhone 相册兼容</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found, so videos cannot be converted for iPhone Photos. Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart Tovalo Pro.</source>
        <translation>未找到视频处理组件（ffmpeg），无法转换为 iPhone 相册兼容格式。请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中，然后重新打开拓瓦洛 Pro。</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found: audio is saved in its own format, not as MP3.</source>
        <translation>未找到视频处理组件（ffmpeg）：音频将以原始格式保存，不转换为 MP3。</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>打开保存位置</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>开始下载</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>全部取消</translation>
    </message>
    <message>
        <source>Downloads</source>
        <translation>下载列表</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详细记录</translation>
    </message>
    <message>
        <source>Downloads and details</source>
        <translation>下载列表与详细记录</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>[Feishu] </source>
        <translation>[飞书] </translation>
    </message>
    <message>
        <source>Download only content you own or have permission to save  ·  Files go directly to your chosen folder</source>
        <translation>仅下载你拥有或获准保存的内容  ·  文件直接保存到所选目录</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>English</translation>
    </message>
</context>
<context>
    <name>SupportDialog</name>
    <message>
        <source>Support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Contact support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Copy the details below to get help with installation or download problems.</source>
        <translation>安装或下载遇到问题时，复制下方联系方式即可获得帮助。</translation>
    </message>
    <message>
        <source>Support details</source>
        <translation>客服联系方式</translation>
    </message>
    <message>
        <source>Open support</source>
        <translation>打开客服链接</translation>
    </message>
    <message>
        <source>Copy details</source>
        <translation>复制联系方式</translation>
    </message>
    <message>
        <source>Support details copied.</source>
        <translation>客服联系方式已复制。</translation>
    </message>
</context>
<context>
    <name>Tovalo</name>
    <message>
        <source>Tovalo Pro</source>
        <translation>拓瓦洛 Pro</translation>
    </message>
</context>
</TS>
